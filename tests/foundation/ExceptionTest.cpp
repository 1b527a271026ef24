/*
 * Pins down how QMException holds its code and message: the text is copied in, then shared by
 * reference count between copies of the exception and whoever takes the pointer from getMessage().
 * The tests check this through pointer identity and use counts as well as through the text, so a
 * change from sharing to deep copying fails here.
 */
#include <gtest/gtest.h>

#include <exception>
#include <utility>

#include "foundation/QMException.h"
#include "foundation/QMString.h"

using namespace quillmere;

TEST(QMException, CarriesCodeAndACopyOfTheText)
{
    char text[] = "Error:  bad chunk";
    const QMException e(-7, text);
    text[0] = 'X'; // the exception keeps its own copy
    EXPECT_EQ(e.getCode(), -7);
    ASSERT_TRUE(e.getMessage());
    EXPECT_TRUE(e.getMessage()->equalsText("Error:  bad chunk"));
    EXPECT_STREQ(e.what(), "Error:  bad chunk");
}

TEST(QMException, CopiesShareTheMessage)
{
    const QMException original(3, "shared text");
    const QMException copy(original);
    EXPECT_EQ(copy.getCode(), 3);
    EXPECT_EQ(copy.getMessage().get(), original.getMessage().get());
    EXPECT_EQ(original.getMessage().useCount(), 3) << "two exceptions plus this temporary";

    // Starts with a different code and text, so the checks below pass only if assignment replaces
    // both.
    QMException assigned(0, "other");
    assigned = original;
    EXPECT_EQ(assigned.getCode(), 3);
    EXPECT_EQ(assigned.getMessage().get(), original.getMessage().get());
    EXPECT_STREQ(assigned.what(), "shared text");
}

TEST(QMException, MessageOutlivesTheThrownObject)
{
    QMSmartPtr<QMString> kept;
    try {
        throw QMException(42, "Error:  file too short");
    } catch (const QMException& e) {
        kept = e.getMessage();
        EXPECT_EQ(e.getCode(), 42);
    }
    ASSERT_TRUE(kept);
    // The thrown object is gone once the handler ends, so its reference must have been released,
    // leaving kept as sole owner.
    EXPECT_EQ(kept.useCount(), 1);
    EXPECT_STREQ(kept->getChars(), "Error:  file too short");
}

TEST(QMException, GenericHandlersSeeTheMessage)
{
    try {
        throw QMException(1, "Error:  unsupported version");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Error:  unsupported version");
        // Leaves before the FAIL below, which is reached only if nothing was thrown.
        return;
    }
    FAIL() << "not caught as std::exception";
}

TEST(QMException, NullTextGivesAnEmptyMessage)
{
    const QMException e(5, nullptr);
    // Null text must still yield a string object, of length 0, so callers can dereference the
    // message.
    ASSERT_TRUE(e.getMessage());
    EXPECT_EQ(e.getMessage()->length(), 0);
    EXPECT_STREQ(e.what(), "");
}
