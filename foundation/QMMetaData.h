#pragma once
// The descriptive record that travels with a patch or a bank: name, author, time stamp,
// description, location, genre, integer tags, an optional picture, a unique identifier and
// a content lock. It packs into and unpacks from a "meta" chunk. The record only keeps the
// lock state and checks passwords; refusing edits while locked is the editor's business.
// No lock of its own: one thread uses a record at a time. Not for the audio thread.

#include <cstdint>

#include "foundation/QMObject.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMUuid.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMMetaData : public QMObject {
public:
    static constexpr int32_t kChunkId = qmFourCC("meta");
    static constexpr int32_t kImageChunkId = qmFourCC("ilog");
    static constexpr int32_t kNameChunkId = qmFourCC("name");
    static constexpr int32_t kAuthorChunkId = qmFourCC("auth");
    static constexpr int32_t kTimeChunkId = qmFourCC("time");
    static constexpr int32_t kLockChunkId = qmFourCC("lock");
    static constexpr int32_t kPasswordChunkId = qmFourCC("pswd");
    static constexpr int32_t kDescriptionChunkId = qmFourCC("desc");
    static constexpr int32_t kLocationChunkId = qmFourCC("geo ");
    static constexpr int32_t kGenreChunkId = qmFourCC("gnre");
    static constexpr int32_t kTagChunkId = qmFourCC("stag");

    // lockValue of a record locked without password. Its top bit is set, and password
    // hashes never have it, so no password can match it.
    static constexpr uint64_t kLockWithoutPassword = 0xFFFFFFFFFFFFFFFFull;

    // Empty texts, no tags, no picture, unlocked, and a newly generated identifier.
    QMMetaData();
    // Copies everything, the picture as a deep copy: the copy shares nothing with the source.
    QMMetaData(const QMMetaData& other);
    // Assignment would have to choose between sharing and copying the picture; use the copy
    // constructor or clone instead.
    QMMetaData& operator=(const QMMetaData&) = delete;
    ~QMMetaData() override;

    QMMetaData* clone() const override { return new QMMetaData(*this); }
    const char* getClassName() const override { return "QMMetaData"; }

    // None of the setters looks at the lock.
    virtual QMString getName() const;
    virtual void setName(QMString text);
    virtual QMString getAuthor() const;
    virtual void setAuthor(QMString text);
    virtual bool isLocked() const;
    // Locking: only an unlocked record takes a lock; the password's hash is kept (0 for an
    // empty password). Unlocking: a lock whose value is 0 opens with any password; otherwise
    // only the password whose hash is the lock value opens it.
    virtual void setLockedWithPassword(bool lock, QMString password);
    // Locking: only when there is no lock value, with the no-password marker. Unlocking:
    // only a lock made without password opens this way.
    virtual void setLocked(bool lock);
    virtual QMString getDescription() const;
    virtual void setDescription(QMString text);
    virtual int32_t getTagCount() const;
    // The tag at index, or -1 when the index is not within the list.
    virtual int32_t getTag(int32_t index) const;
    // Stores value at index; an index past the end extends the list with zeros, a negative
    // index changes nothing.
    virtual void setTag(int32_t index, int32_t value);
    virtual void addTag(int32_t value);
    virtual QMString getLocation() const;
    virtual void setLocation(QMString text);
    virtual QMString getGenre() const;
    virtual void setGenre(QMString text);
    virtual QMString getTime() const;
    // The current local date and time in the C library's asctime form, with its line feed.
    virtual void stampTime();
    // Whether text occurs in the name, the author or the description, ASCII letters
    // compared without case; an empty text always matches.
    virtual bool matchesSearch(QMString text) const;

    // Keeps a reference to the chunk, not a copy.
    void setImageChunk(const QMSmartPtr<QMRiffPacker>& chunk);
    QMSmartPtr<QMRiffPacker> getImageChunk() const;
    const QMUuid& getIdentifier() const { return identifier; }
    uint64_t getLockValue() const { return lockValue; }

    // Empties every text and the tags, zeroes the identifier, unlocks and drops the picture.
    void clear();
    // A new "meta" chunk. The picture goes in as a new "ilog" chunk with the picture's data
    // and children; the chunk given to setImageChunk keeps its own id.
    QMSmartPtr<QMRiffPacker> packToRiff() const;
    // Reads the children of a "meta" chunk; a field whose child is missing or too short
    // keeps its value, except the tags, which are always emptied first. An empty pointer
    // changes nothing.
    void unpackFromRiff(const QMSmartPtr<QMRiffPacker>& chunk);

    // The 64-bit lock value of a password (top bit clear): 0 for an empty password and never
    // 0 for any other. Stored in files, so its constants must never change.
    static uint64_t hashLockPassword(const QMString& password);

private:
    QMString name;
    QMString author;
    bool locked = false;
    // 0: no lock value; kLockWithoutPassword; otherwise the hash of the password.
    uint64_t lockValue = 0;
    QMString time;
    QMUuid identifier;
    QMString description;
    QMVector<int32_t> tags;
    QMString location;
    QMString genre;
    QMSmartPtr<QMRiffPacker> imageChunk;
};

} // namespace quillmere
