// The librarian window in a real window: a bank created by the window and filled with all
// 64 slots by drops from synth strips and patch files the strips saved, reordered, searched, closed and opened
// again from its state file with the same banks, order and bytes; a new bank over an
// existing file; keys the window does not use reach its parent; the picture tool, and
// damaged pictures it refuses with a message and no slot changed; the settings element;
// the buttons with no bank.
#include <cmath>

#include "LibrarianRig.h"
#include "ui/toolkit/QMImageChunk.h"

namespace velmora_librarian_test {
namespace {

class LibrarianWindow : public LibrarianRig {
protected:
    // Creates (menu item 2) or loads (item 1) a bank through the window.
    void addBankThroughWindow(int item, const juce::File& file, bool refused = false)
    {
        responder.thenMenuItem(item).thenFile(file);
        // Creating over an existing file asks first ("File already exists"): Overwrite.
        if (item == 2 && file.withFileExtension(".qm_vlbank").exists())
            responder.thenButton(0);
        if (refused)
            responder.thenButton(0);
        clickButton(QMBankMgrComponent::addBankButton);
        ASSERT_TRUE(waitUntil([this] { return responder.unanswered() == 0; }));
        velmora_patch_display_test::settle();
    }
};

TEST_F(LibrarianWindow, ABankFilledBySixtyFourDropsAndFilesComesBackFromTheStateFile)
{
    listBanks({{"Old", {0}}});
    openLibrarian();
    // "New" is typed without extension.
    addBankThroughWindow(2, folder.getChildFile("New"));
    ASSERT_EQ(model->getBankCount(), 2);
    EXPECT_EQ(juce::File(model->getBankPath(1)), bankFile("New"));
    EXPECT_EQ(selectedBank(), 1);
    EXPECT_EQ(str(model->getBankMetadata(1)->getName()), "New");

    // Even slots by drops from the strips, odd ones by patch files the strips saved: the
    // file goes to the first empty slot, so the two kinds alternate. Slot k comes from strip
    // k % 3, so neighbouring slots hold different patches.
    std::vector<Bytes> stripForms;
    for (int i = 0; i < kStripCount; ++i)
        stripForms.push_back(stripStored(i));
    std::vector<Bytes> expected(64);
    for (int slot = 0; slot < 64; ++slot) {
        const std::string name = "Patch " + std::to_string(slot);
        const int from = slot % kStripCount;
        if (slot % 2 == 0) {
            nameStripPatch(name, from);
            dropOnPatchRow(slot, from);
        } else {
            responder.thenFile(writePatchFile(name, from));
            clickButton(QMBankMgrComponent::addPatchButton);
        }
        ASSERT_TRUE(model->holdsPatch(slot)) << name;
        ASSERT_EQ(slotName(1, slot), name);
        expected[static_cast<size_t>(slot)] = slotBytes(1, slot);
        // What landed is the stored form of the strip's own patch file, and the engine
        // patch in it is the one the strip's part plays.
        ASSERT_EQ(expected[static_cast<size_t>(slot)], stripForms[static_cast<size_t>(from)]) << name;
        ASSERT_EQ(enginePatchOf(expected[static_cast<size_t>(slot)]), parts.patchBytes(partIds[static_cast<size_t>(from)]))
            << name;
    }
    EXPECT_EQ(responder.unanswered(), 0u);
    snapshot(*librarian, "filled");
    snapshot(*host, "filled-with-strips");

    // The bank is full: one more file is refused and nothing is written.
    const Bytes full = velmora_bank_test::readFile(bankFile("New"));
    responder.thenFile(writePatchFile("One too many")).thenButton(0);
    clickButton(QMBankMgrComponent::addPatchButton);
    EXPECT_EQ(velmora_bank_test::readFile(bankFile("New")), full);

    // Slots 3 and 4 down by one: 3, 4, 5 hold what were 5, 3, 4.
    clickPatchRow(3);
    clickPatchRow(4, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    clickButton(QMBankMgrComponent::movePatchDownButton);
    std::swap(expected[5], expected[4]);
    std::swap(expected[4], expected[3]);
    ASSERT_NE(expected[3], expected[4]) << "the moved slots hold different patches";
    EXPECT_EQ(slotName(1, 3), "Patch 5");
    EXPECT_EQ(slotName(1, 4), "Patch 3");
    EXPECT_EQ(slotName(1, 5), "Patch 4");
    // "New" moves above "Old".
    clickBankRow(1);
    clickButton(QMBankMgrComponent::moveBanksUpButton);
    ASSERT_EQ(juce::File(model->getBankPath(0)), bankFile("New"));

    // A search for slot 33 lists only it.
    librarian->getSearchBar().getTextField().setText("Patch 33", false);
    Keys::press(librarian->getSearchBar().getTextField(), juce::KeyPress(juce::KeyPress::returnKey));
    pump(20);
    ASSERT_EQ(librarian->getVisibleBankCount(), 1);
    EXPECT_EQ(librarian->slotAtRow(0), 33);
    snapshot(*librarian, "searched");

    const Bytes newBank = velmora_bank_test::readFile(bankFile("New"));
    const Bytes oldBank = velmora_bank_test::readFile(bankFile("Old"));
    closeLibrarian();
    openLibrarian();
    ASSERT_EQ(model->getBankCount(), 2);
    EXPECT_EQ(juce::File(model->getBankPath(0)), bankFile("New"));
    EXPECT_EQ(juce::File(model->getBankPath(1)), bankFile("Old"));
    EXPECT_EQ(selectedBank(), 0);
    EXPECT_FALSE(librarian->isSearchActive());
    for (int slot = 0; slot < 64; ++slot)
        EXPECT_EQ(slotBytes(0, slot), expected[static_cast<size_t>(slot)]) << "slot " << slot;
    EXPECT_EQ(velmora_bank_test::readFile(bankFile("New")), newBank);
    EXPECT_EQ(velmora_bank_test::readFile(bankFile("Old")), oldBank);
    snapshot(*librarian, "reopened");
}

TEST_F(LibrarianWindow, ANewBankOverAnExistingFileReplacesItAndALoadedOneIsRefused)
{
    listBanks({{"Loaded", {0}}});
    velmora_bank_test::makeBank(bankFile("Other"), "Other", {1, 2});
    openLibrarian();
    addBankThroughWindow(2, bankFile("Other"));
    ASSERT_EQ(model->getBankCount(), 2);
    EXPECT_EQ(str(model->getBankMetadata(1)->getName()), "Other");
    for (int slot = 0; slot < 64; ++slot)
        EXPECT_FALSE(model->holdsPatch(slot)) << slot;
    // Nothing is left beside it.
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "Other*").size(), 1);

    const Bytes loaded = velmora_bank_test::readFile(bankFile("Loaded"));
    addBankThroughWindow(2, bankFile("Loaded"), true);
    ASSERT_EQ(requestsTitled("Operation aborted"), 1);
    EXPECT_EQ(responder.requests.back().text, "The bank file you selected is already loaded");
    EXPECT_EQ(model->getBankCount(), 2);
    EXPECT_EQ(velmora_bank_test::readFile(bankFile("Loaded")), loaded) << "a listed bank is never written over";
}

class KeyWatcher : public juce::Component {
public:
    bool keyPressed(const juce::KeyPress& key) override
    {
        keys.add(key);
        return true;
    }
    juce::Array<juce::KeyPress> keys;
};

TEST_F(LibrarianWindow, KeysGoOnToTheParentAndTheWordRunsThePictureTool)
{
    listBanks({{"Pictures", {0, 5, 6}}});
    // Slot 6 is locked.
    {
        QMBankFile bank;
        ASSERT_EQ(bank.open(bankFile("Pictures"), true), QMFilePacker::kStatusDone);
        QMSmartPtr<QMMetaData> locked = velmora_bank_test::named("Pictures 6");
        locked->setLockedWithPassword(true, "secret");
        ASSERT_TRUE(bank.writeSlotMetadata(6, locked));
    }
    openLibrarian();
    KeyWatcher parent;
    host->addAndMakeVisible(parent);
    parent.setBounds(0, 0, 1, 1);
    host->removeChildComponent(librarian.get());
    parent.addAndMakeVisible(*librarian);
    parent.setBounds(0, 0, kWindowWidth, kWindowHeight);

    Keys::press(*librarian, juce::KeyPress('x', {}, 'x'));
    ASSERT_EQ(parent.keys.size(), 1);
    EXPECT_EQ(parent.keys[0].getTextCharacter(), 'x');

    // A picture 32 pixels high, each pixel row of its own colour.
    juce::Image picture(juce::Image::RGB, 10, 32, false);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 10; ++x)
            picture.setPixelAt(x, y, juce::Colour(static_cast<juce::uint8>(y * 8), 40, static_cast<juce::uint8>(255 - y * 8)));
    const juce::File file = folder.getChildFile("stripes.png");
    {
        juce::FileOutputStream out(file);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(picture, out));
    }
    responder.thenFile(file);
    for (const char c : juce::String(QMBankMgrComponent::kImageToolWord))
        Keys::press(*librarian, juce::KeyPress(c, {}, c));
    ASSERT_TRUE(waitUntil([this] { return responder.unanswered() == 0; }));
    velmora_patch_display_test::settle();
    EXPECT_EQ(requestsTitled("Choose an image file to subdivide"), 1);
    EXPECT_EQ(parent.keys.size(), 1 + juce::String(QMBankMgrComponent::kImageToolWord).length() - 1)
        << "only the key that completed the word was kept";

    // Slot i takes pixel rows i*32/64 up to (i+1)*32/64, at least one row.
    const auto bandColour = [&](int slot) {
        const juce::Image image = readImageFromRiff(model->readSlotMetadata(0, slot)->getImageChunk());
        EXPECT_TRUE(image.isValid()) << "slot " << slot;
        return image.isValid() ? image.getPixelAt(image.getWidth() / 2, image.getHeight() / 2) : juce::Colour();
    };
    const juce::Colour slot0 = bandColour(0);
    const juce::Colour slot5 = bandColour(5);
    EXPECT_NEAR(slot0.getRed(), 0, 3);
    EXPECT_NEAR(slot5.getRed(), 2 * 8, 3) << "slot 5 takes pixel row 2";
    EXPECT_NEAR(slot5.getBlue(), 255 - 2 * 8, 3);
    EXPECT_TRUE(model->readSlotMetadata(0, 6)->getImageChunk().isNull()) << "a locked slot keeps its record";
    EXPECT_TRUE(model->readSlotMetadata(0, 1)->getImageChunk().isNull()) << "an empty slot is not marked";
    EXPECT_FALSE(model->holdsPatch(1));
    parent.removeChildComponent(librarian.get());
    host->addAndMakeVisible(*librarian);
}

TEST_F(LibrarianWindow, ADamagedPictureIsRefusedWithAMessageAndNoSlotChanges)
{
    listBanks({{"Pictures", {0, 5, 6}}});
    openLibrarian();
    juce::Image picture(juce::Image::RGB, 10, 64, false);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 10; ++x)
            picture.setPixelAt(x, y, juce::Colour(static_cast<juce::uint8>(y * 4), static_cast<juce::uint8>(x * 20), 90));
    juce::MemoryOutputStream png;
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(picture, png));
    juce::MemoryOutputStream jpeg;
    ASSERT_TRUE(juce::JPEGImageFormat().writeImageToStream(picture, jpeg));
    const auto part = [](const juce::MemoryOutputStream& whole, size_t bytes) {
        return juce::MemoryBlock(whole.getData(), bytes);
    };
    juce::MemoryBlock changed(png.getData(), png.getDataSize());
    // A byte of the pixel data, which the chunk's checksum no longer matches.
    changed[changed.getSize() - 20] = static_cast<char>(changed[changed.getSize() - 20] ^ 0x55);
    const struct {
        const char* name;
        juce::MemoryBlock bytes;
    } damaged[] = {
        {"cut.png", part(png, png.getDataSize() * 2 / 3)},
        {"changed.png", changed},
        {"cut.jpg", part(jpeg, jpeg.getDataSize() / 2)},
    };
    juce::MemoryBlock bankBefore;
    ASSERT_TRUE(bankFile("Pictures").loadFileAsData(bankBefore));
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        const juce::File file = folder.getChildFile(d.name);
        ASSERT_TRUE(file.replaceWithData(d.bytes.getData(), d.bytes.getSize()));
        const size_t asked = responder.requests.size();
        responder.thenFile(file).thenButton(0);
        for (const char c : juce::String(QMBankMgrComponent::kImageToolWord))
            Keys::press(*librarian, juce::KeyPress(c, {}, c));
        ASSERT_TRUE(waitUntil([this] { return responder.unanswered() == 0; }));
        velmora_patch_display_test::settle();
        ASSERT_EQ(responder.requests.size(), asked + 2) << "the chooser and one message";
        const QMDialogs::Request& told = responder.requests.back();
        EXPECT_EQ(told.title, "Operation aborted");
        EXPECT_EQ(told.icon, QMDialogs::Icon::warning);
        EXPECT_TRUE(told.text.contains("damaged")) << told.text;
        juce::MemoryBlock bankNow;
        ASSERT_TRUE(bankFile("Pictures").loadFileAsData(bankNow));
        EXPECT_TRUE(bankNow == bankBefore) << "the bank file changed";
        juce::MemoryBlock pictureNow;
        ASSERT_TRUE(file.loadFileAsData(pictureNow));
        EXPECT_TRUE(pictureNow == d.bytes);
        for (const int slot : {0, 5, 6})
            EXPECT_TRUE(model->readSlotMetadata(0, slot)->getImageChunk().isNull()) << "slot " << slot;
    }
    snapshot(*librarian, "damaged_picture");
}

TEST_F(LibrarianWindow, TheSettingsElementGivesAnotherWindowTheSameColumnsAndPanels)
{
    listBanks({{"Strings", {}}});
    openLibrarian();
    clickButton(QMBankMgrComponent::showPatchInfoButton);
    // The user drags the first column wider; the stretching header gives the others less.
    auto& header = librarian->getPatchTable().getHeader();
    header.setColumnWidth(1, 60);
    const int slotWidth = header.getColumnWidth(1);
    const int nameWidth = header.getColumnWidth(2);
    ASSERT_EQ(slotWidth, 60);
    const QMSmartPtr<QMXmlElement> element = librarian->createSettings();
    const juce::String text = element->toText(0)->getChars();
    EXPECT_TRUE(text.contains("patch_meta_open=\"QM_TRUE\"")) << text;
    EXPECT_TRUE(text.contains("bank_meta_open=\"QM_FALSE\"")) << text;
    EXPECT_TRUE(text.contains("num_width=\"60\"")) << text;

    QMBankMgrComponent other(settings.get(), model);
    other.setSize(kWindowWidth, kWindowHeight);
    other.restoreSettings(QMSmartPtr<QMXmlElement>(new QMXmlElement(text.toRawUTF8())));
    EXPECT_TRUE(other.isPatchInfoOpen());
    EXPECT_FALSE(other.isBankInfoOpen());
    EXPECT_TRUE(other.getButton(QMBankMgrComponent::showPatchInfoButton).getToggleState());
    EXPECT_EQ(other.getPatchTable().getHeader().getColumnWidth(1), slotWidth);
    EXPECT_EQ(other.getPatchTable().getHeader().getColumnWidth(2), nameWidth);
}

TEST_F(LibrarianWindow, TheSlotNumberColumnStaysNarrowAndTheNameColumnTakesTheRoom)
{
    listBanks({{"Strings", {0}}});
    openLibrarian();
    auto& table = librarian->getPatchTable();
    auto& header = table.getHeader();
    for (const int width : {300, kWindowWidth, 1000}) {
        librarian->setSize(width, kWindowHeight);
        pump(10);
        // Two digits need no more than the column's minimum of 22.
        EXPECT_EQ(header.getColumnWidth(1), 22) << width;
        // The two fill the table without spilling over: no sideways scrolling.
        EXPECT_LE(header.getColumnWidth(1) + header.getColumnWidth(2), table.getVisibleContentWidth()) << width;
        EXPECT_GE(header.getColumnWidth(1) + header.getColumnWidth(2), table.getVisibleContentWidth() - 1) << width;
        EXPECT_FALSE(table.getHorizontalScrollBar().isVisible()) << width;
    }
    librarian->setSize(kWindowWidth, kWindowHeight);
}

TEST_F(LibrarianWindow, WithoutBanksOnlyAddHelpAndTheToggles)
{
    openLibrarian();
    for (int id = 0; id < QMBankMgrComponent::buttonCount; ++id) {
        const auto button = static_cast<QMBankMgrComponent::ButtonId>(id);
        const bool alwaysOn = button == QMBankMgrComponent::addBankButton || button == QMBankMgrComponent::helpButton ||
                              button == QMBankMgrComponent::showBankInfoButton ||
                              button == QMBankMgrComponent::showPatchInfoButton;
        EXPECT_EQ(librarian->getButton(button).isEnabled(), alwaysOn) << librarian->getButton(button).getName();
    }
    // The search bar's room: from 3 pixels right of the "BANKS" title (bold 18, written 2
    // pixels right of "Web Resources", which ends at 92) to 3 pixels left of the help
    // button's place (width - 88), at most 200 wide, hidden below 60.
    const int barX = 94 + static_cast<int>(std::ceil(juce::Font(18.0f, juce::Font::bold).getStringWidthFloat("BANKS"))) + 3;
    const int narrowest = barX + 60 + 3 + 88;
    for (const int width : {narrowest - 1, narrowest, narrowest + 100, 700}) {
        librarian->setSize(width, kWindowHeight);
        const int room = std::min(width - 88 - 3 - barX, 200);
        EXPECT_EQ(librarian->getSearchBar().isVisible(), room >= 60) << width;
        if (room >= 60) {
            EXPECT_EQ(librarian->getSearchBar().getBounds(), juce::Rectangle<int>(barX, 4, room, 27)) << width;
        }
    }
    librarian->setSize(kWindowWidth, kWindowHeight);
    snapshot(*librarian, "empty");
}

} // namespace
} // namespace velmora_librarian_test
