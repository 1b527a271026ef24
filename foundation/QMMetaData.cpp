#include "foundation/QMMetaData.h"

#include <utility>

#include "foundation/QMByteOrder.h"

namespace quillmere {

namespace {

// The password hash's constants. Lock values stored in files were made with them, so
// changing any of them locks users out of their own records.
constexpr uint64_t kPositionModulus = 2147483647ull;         // 2^31 - 1
constexpr uint64_t kValueModulus = 9223372036854775783ull;   // largest prime below 2^63
constexpr uint64_t kMultiplier = 6364136223846793005ull % kValueModulus;
constexpr int kHashRepetitions = 384;
constexpr uint8_t kHashTable[32] = {
    0x9E, 0x37, 0x79, 0xB9, 0x7F, 0x4A, 0x7C, 0x15, 0xF3, 0x9C, 0xC0, 0x60, 0x5C, 0xED, 0xC8, 0x34,
    0x10, 0x82, 0x27, 0x6B, 0xF3, 0xA2, 0x72, 0x37, 0x71, 0x68, 0x81, 0x7F, 0xB5, 0x2E, 0x4D, 0xA3,
};

// (value * kMultiplier + term) mod kValueModulus, for value and term below the modulus.
// Without the multiplication every step would only add, the whole hash would be a weighted
// byte sum, and the repetitions would pull every password towards the same few dozen
// values: nearly any password would open a password lock.
uint64_t mixIn(uint64_t value, uint64_t term)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(value) * kMultiplier + term;
    return static_cast<uint64_t>(product % kValueModulus);
}

// One pass over the bytes; tableStart picks the first table entry.
uint64_t hashPass(const uint8_t* bytes, int32_t count, int32_t tableStart)
{
    uint64_t value = 0;
    int32_t tableIndex = tableStart;
    for (int32_t position = 0; position < count; ++position) {
        const uint64_t positionTerm = static_cast<uint64_t>(position) % kPositionModulus;
        // The byte taken as signed, so bytes of 128 and above weigh differently from their
        // unsigned values; brought into the modulus' range before it is added.
        const int64_t signedByte = static_cast<int8_t>(bytes[position]) * (int64_t{1} << (position % 8));
        const uint64_t byteTerm = signedByte < 0 ? kValueModulus - static_cast<uint64_t>(-signedByte)
                                                 : static_cast<uint64_t>(signedByte);
        value = mixIn(value, (byteTerm + positionTerm) % kValueModulus);
        const uint64_t tableTerm = static_cast<uint64_t>(kHashTable[tableIndex % 32]) << (position % 7);
        value = mixIn(value, tableTerm + positionTerm);
        ++tableIndex;
    }
    return value;
}

// The first direct child with that id whose data hold at least minimumSize bytes, so no
// field is ever read past the end of its chunk; empty otherwise.
QMSmartPtr<QMRiffPacker> findData(const QMRiffPacker& parent, int32_t id, int32_t minimumSize)
{
    QMSmartPtr<QMRiffPacker> child = parent.findChild(id, 0);
    if (!child || child->getDataSize() < minimumSize || child->getData() == nullptr)
        return QMSmartPtr<QMRiffPacker>();
    return child;
}

// A text field: the child's "str " text when the child is there, else the text as it was.
void readText(const QMRiffPacker& parent, int32_t id, QMString& text)
{
    const QMSmartPtr<QMRiffPacker> child = parent.findChild(id, 0);
    if (child)
        text.unpackFromRiff(child);
}

} // namespace

uint64_t QMMetaData::hashLockPassword(const QMString& password)
{
    if (password.length() <= 0 || password.getChars() == nullptr)
        return 0;
    uint64_t value = hashPass(reinterpret_cast<const uint8_t*>(password.getChars()), password.length(),
                              kHashRepetitions % 32);
    // Rehashing the previous result spreads a one-letter change over all 63 bits.
    for (int32_t count = kHashRepetitions - 1; count >= 0; --count) {
        uint8_t bytes[8];
        writeLE<uint64_t>(bytes, value);
        value = hashPass(bytes, 8, count % 32);
    }
    // 0 means "no password": a real password mapping there would open with any password.
    return value == 0 ? 1 : value;
}

QMMetaData::QMMetaData()
{
    identifier.generate();
}

QMMetaData::QMMetaData(const QMMetaData& other)
    : QMObject(other),
      locked(other.locked),
      lockValue(other.lockValue),
      identifier(other.identifier),
      tags(other.tags)
{
    // Whole byte runs: the QMString copy constructor stops at the first zero byte, and texts
    // read from chunks may hold zeros.
    name.setBytes(other.name.getChars(), other.name.length());
    author.setBytes(other.author.getChars(), other.author.length());
    time.setBytes(other.time.getChars(), other.time.length());
    description.setBytes(other.description.getChars(), other.description.length());
    location.setBytes(other.location.getChars(), other.location.length());
    genre.setBytes(other.genre.getChars(), other.genre.length());
    if (other.imageChunk)
        imageChunk = QMSmartPtr<QMRiffPacker>(other.imageChunk->clone());
}

QMMetaData::~QMMetaData() = default;

QMString QMMetaData::getName() const { return QMString(name.getChars(), name.length()); }
void QMMetaData::setName(QMString text) { name = std::move(text); }
QMString QMMetaData::getAuthor() const { return QMString(author.getChars(), author.length()); }
void QMMetaData::setAuthor(QMString text) { author = std::move(text); }
bool QMMetaData::isLocked() const { return locked; }

void QMMetaData::setLockedWithPassword(bool lock, QMString password)
{
    if (lock) {
        if (locked)
            return;
        lockValue = hashLockPassword(password);
        locked = true;
        return;
    }
    if (lockValue == 0) {
        locked = false;
        return;
    }
    // The marker has its top bit set and hashes never do, so no password opens a lock made
    // without one; an empty password hashes to 0 and so opens no lock that has a value.
    if (hashLockPassword(password) == lockValue) {
        lockValue = 0;
        locked = false;
    }
}

void QMMetaData::setLocked(bool lock)
{
    if (lock) {
        if (lockValue == 0) {
            locked = true;
            lockValue = kLockWithoutPassword;
        }
        return;
    }
    if (lockValue == kLockWithoutPassword) {
        locked = false;
        lockValue = 0;
    }
}

QMString QMMetaData::getDescription() const { return QMString(description.getChars(), description.length()); }
void QMMetaData::setDescription(QMString text) { description = std::move(text); }
int32_t QMMetaData::getTagCount() const { return tags.count(); }

int32_t QMMetaData::getTag(int32_t index) const
{
    if (index < 0 || index >= tags.count())
        return -1;
    return tags[index];
}

void QMMetaData::setTag(int32_t index, int32_t value) { tags.setItemAt(index, value); }
void QMMetaData::addTag(int32_t value) { tags.add(value); }
QMString QMMetaData::getLocation() const { return QMString(location.getChars(), location.length()); }
void QMMetaData::setLocation(QMString text) { location = std::move(text); }
QMString QMMetaData::getGenre() const { return QMString(genre.getChars(), genre.length()); }
void QMMetaData::setGenre(QMString text) { genre = std::move(text); }
QMString QMMetaData::getTime() const { return QMString(time.getChars(), time.length()); }
void QMMetaData::stampTime() { time = QMString(QMTimeStamp{}); }

bool QMMetaData::matchesSearch(QMString text) const
{
    if (text.length() <= 0)
        return true;
    return name.indexOfIgnoreCase(text) >= 0 || author.indexOfIgnoreCase(text) >= 0
           || description.indexOfIgnoreCase(text) >= 0;
}

void QMMetaData::setImageChunk(const QMSmartPtr<QMRiffPacker>& chunk) { imageChunk = chunk; }
QMSmartPtr<QMRiffPacker> QMMetaData::getImageChunk() const { return imageChunk; }

void QMMetaData::clear()
{
    name.setBytes(nullptr, 0);
    author.setBytes(nullptr, 0);
    time.setBytes(nullptr, 0);
    description.setBytes(nullptr, 0);
    location.setBytes(nullptr, 0);
    genre.setBytes(nullptr, 0);
    tags.clear();
    identifier.clear();
    locked = false;
    lockValue = 0;
    imageChunk.release();
}

QMSmartPtr<QMRiffPacker> QMMetaData::packToRiff() const
{
    QMSmartPtr<QMRiffPacker> meta(new QMRiffPacker(kChunkId));
    if (imageChunk) {
        // The picture may be shared with the caller's own trees: re-tagging it in place
        // would rename it there too. A new "ilog" chunk with its data and children instead.
        QMSmartPtr<QMRiffPacker> picture(
            new QMRiffPacker(kImageChunkId, imageChunk->getData(), imageChunk->getDataSize()));
        for (int32_t i = 0; i < imageChunk->getChildCount(); ++i)
            picture->addChild(imageChunk->getChild(i));
        meta->addChild(picture);
    }
    meta->addChild(name.packToRiff(kNameChunkId));
    meta->addChild(author.packToRiff(kAuthorChunkId));
    meta->addChild(time.packToRiff(kTimeChunkId));
    const uint8_t lockByte = locked ? 1 : 0;
    meta->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kLockChunkId, &lockByte, 1)));
    if (locked) {
        uint8_t value[8];
        writeLE<uint64_t>(value, lockValue);
        meta->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kPasswordChunkId, value, 8)));
    }
    meta->addChild(identifier.packToRiff());
    meta->addChild(description.packToRiff(kDescriptionChunkId));
    meta->addChild(location.packToRiff(kLocationChunkId));
    meta->addChild(genre.packToRiff(kGenreChunkId));
    for (int32_t i = 0; i < tags.count(); ++i) {
        uint8_t bytes[4];
        writeLE<int32_t>(bytes, tags[i]);
        meta->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kTagChunkId, bytes, 4)));
    }
    return meta;
}

void QMMetaData::unpackFromRiff(const QMSmartPtr<QMRiffPacker>& chunk)
{
    if (!chunk)
        return;
    const QMRiffPacker& meta = *chunk;

    QMSmartPtr<QMRiffPacker> picture = meta.findChild(kImageChunkId, 0);
    if (picture)
        imageChunk = picture;

    readText(meta, kNameChunkId, name);
    readText(meta, kAuthorChunkId, author);
    readText(meta, kDescriptionChunkId, description);
    readText(meta, kLocationChunkId, location);
    readText(meta, kGenreChunkId, genre);

    if (meta.findChild(kTimeChunkId, 0)) {
        readText(meta, kTimeChunkId, time);
        if (time.length() == 0)
            stampTime();
    }

    if (const QMSmartPtr<QMRiffPacker> lock = findData(meta, kLockChunkId, 1)) {
        locked = lock->getData()[0] != 0;
        if (locked) {
            if (const QMSmartPtr<QMRiffPacker> password = findData(meta, kPasswordChunkId, 8))
                lockValue = readLE<uint64_t>(password->getData());
        } else {
            // An unlocked record has no lock value: a stale one would make setLocked (true)
            // refuse and would open a later lock with the wrong password.
            lockValue = 0;
        }
    }

    if (const QMSmartPtr<QMRiffPacker> stored = meta.findChild(QMUuid::kChunkId, 0))
        identifier.unpackFromRiff(stored);

    tags.clear();
    for (int32_t i = 0; i < meta.getChildCount(); ++i) {
        const QMSmartPtr<QMRiffPacker> child = meta.getChild(i);
        if (!child || child->getChunkId() != kTagChunkId)
            continue;
        // A tag chunk too short for an int32 is skipped rather than read past its end.
        if (child->getDataSize() < 4 || child->getData() == nullptr)
            continue;
        tags.add(readLE<int32_t>(child->getData()));
    }
}

} // namespace quillmere
