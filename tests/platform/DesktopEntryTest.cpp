// The key-file reader of desktop entries and mimeapps.list: Debian's own desktop files, the syntax's
// escapes and lists, the texts it refuses, and what it writes reading back unchanged.

#include "Lumapak/Platform/DesktopEntry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Lumapak::Platform::DesktopEntryFile;
using Strings = std::vector<std::string>;

// Throws instead of asserting, because gtest's ASSERT macros cannot leave a function that returns
// a value; the exception ends the calling test before an empty optional is read.
DesktopEntryFile Sample(std::string_view name) {
    const auto file =
        DesktopEntryFile::Parse(VkzTest::ReadFile(VkzTest::FixturePath("desktop-entries/" + std::string(name))));
    if (!file) {
        throw std::runtime_error("the sample does not read");
    }
    return *file;
}

TEST(DesktopEntryTest, DebiansOwnDesktopFilesReadWithTheirLocalisedKeysAndLists) {
    const DesktopEntryFile vim = Sample("vim.desktop");
    EXPECT_EQ(vim.Value("Desktop Entry", "Exec"), "vim %F");
    EXPECT_EQ(vim.Value("Desktop Entry", "GenericName[de]"), "Texteditor");
    EXPECT_EQ(vim.List("Desktop Entry", "Keywords[ja]"), (Strings{"テキスト", "エディタ"}));
    const auto types = vim.List("Desktop Entry", "MimeType");
    ASSERT_TRUE(types);
    EXPECT_EQ(types->front(), "text/english");
    EXPECT_EQ(types->back(), "text/x-c++");
    // Key names are matched by case, so exec does not find Exec.
    EXPECT_EQ(vim.Value("Desktop Entry", "exec"), std::nullopt);
    EXPECT_EQ(vim.Value("Desktop Action", "Exec"), std::nullopt);

    const DesktopEntryFile display = Sample("display-im6.q16.desktop");
    EXPECT_EQ(display.Value("Desktop Entry", "Name"), "ImageMagick (color depth=q16)");
    EXPECT_EQ(display.Value("Desktop Entry", "Exec"), "/usr/bin/display-im6.q16 -nostdin %F");
    EXPECT_EQ(display.List("Desktop Entry", "Keywords[fr]")->back(), "Effets spéciaux");
}

TEST(DesktopEntryTest, ValuesHaveTheirEscapesUndoneAndListsSplitAtSemicolons) {
    struct Row {
        const char* line;
        std::optional<std::string> value; // none: it reads only as a list
        Strings items;
    };
    // An escaped semicolon has a meaning only in a list. So a;b\;c; gives no plain value, but as a
    // list it gives a and b;c, and the last semicolon ends an item without starting an empty one.
    // Blanks around the equals sign are dropped, while those at the end of the value stay.
    const std::vector<Row> rows = {
        {"K=a\\sb\\nc\\td\\\\e", "a b\nc\td\\e", {"a b\nc\td\\e"}},
        {"K = spaced ", "spaced ", {"spaced "}},
        {"K=\\sleading", " leading", {" leading"}},
        {"K=a;b\\;c;", std::nullopt, {"a", "b;c"}},
        {"K=a;b;", "a;b;", {"a", "b"}},
        {"K=", "", {}},
        {"K=x=y", "x=y", {"x=y"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const auto file = DesktopEntryFile::Parse(std::string("# note\n\n[G]\n") + row.line + "\n");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->Value("G", "K"), row.value);
        // An empty value is a list with no items, which differs from a missing key.
        EXPECT_EQ(file->List("G", "K"), row.items);
    }
}

TEST(DesktopEntryTest, TextsOutsideTheSyntaxAreRefused) {
    // One fault per text: a key before any group, a line without an equals sign, an unknown
    // escape, an unclosed group header, invalid UTF-8 and a NUL. The last text is built with a
    // length so that the NUL does not end it.
    for (const std::string& text :
         {std::string("K=before any group\n[G]\n"), std::string("[G]\nno equals sign\n"), std::string("[G]\nK=\\q\n"),
          std::string("[G\nK=v\n"), std::string("[G]\nK=\xff\xfe\n"), std::string("[G]\nK=a\0b\n", 11)}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DesktopEntryFile::Parse(text));
    }
}

TEST(DesktopEntryTest, AWrittenFileReadsBackToTheSameValues) {
    DesktopEntryFile file;
    // The value itself holds two backslashes, and each has to be escaped in the written text to
    // come back as two.
    file.Set("Desktop Entry", "Exec", "\"/opt/a b\\\\c\" --tray");
    file.Set("Desktop Entry", "Name", " two\nlines\t");
    // A second Set of the same key replaces the first value, so the one with the line break must
    // not appear in the text.
    file.Set("Desktop Entry", "Name", "VKZ");
    // Set takes the text as the plain value, so its semicolons stay separators and List splits
    // them after reading.
    file.Set("Other", "Types", "a;b;");
    const auto read = DesktopEntryFile::Parse(file.Text());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, file);
    EXPECT_EQ(read->Value("Desktop Entry", "Exec"), "\"/opt/a b\\\\c\" --tray");
    EXPECT_EQ(read->Value("Desktop Entry", "Name"), "VKZ");
    EXPECT_EQ(read->List("Other", "Types"), (Strings{"a", "b"}));
    EXPECT_TRUE(file.Text().starts_with("[Desktop Entry]\n"));
}

TEST(DesktopEntryTest, AValueEndingInCarriageReturnsKeepsThemWhenWrittenAndReadAgain) {
    // "\r\r\n" ends the line with one return of its own; the last line has no line end at all.
    const auto read = DesktopEntryFile::Parse("[G]\nA=x\r\r\nB=y\r\nC=z\r\r");
    ASSERT_TRUE(read);
    // Only the return directly before the newline belongs to the line end, so x\r\r\n leaves x\r.
    // The last line has no newline and keeps both of its returns.
    EXPECT_EQ(read->Value("G", "A"), "x\r");
    EXPECT_EQ(read->Value("G", "B"), "y");
    EXPECT_EQ(read->Value("G", "C"), "z\r\r");
    const auto again = DesktopEntryFile::Parse(read->Text());
    ASSERT_TRUE(again);
    // Writing A as x\r and a bare newline would lose the return at the next read, so Text has to
    // write such a value in a form that survives.
    EXPECT_EQ(*again, *read);
    EXPECT_EQ(again->Value("G", "A"), "x\r");
    EXPECT_EQ(again->Value("G", "C"), "z\r\r");
}

} // namespace
