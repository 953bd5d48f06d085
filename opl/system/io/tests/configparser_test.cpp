/*
 * Tests the config parser: Parse splits text into key/value entries of a std::multimap,
 * NormalizeEOL turns every line end into "\n", and Load reads a file through a CFile and replaces
 * the map's contents. Results are compared as vectors of narrow string pairs, so a mismatch prints
 * readably.
 */
#include "opl/system/io/ConfigFileParser.h"

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "opl/testing/TempDir.h"

namespace {

using opl::CStrW;
using opl::RetCodeFull;
using opl::system::io::CConfigFileParser;
using opl::system::io::CFile;
using opl::testing::CTempDir;
using opl::testing::Dump;
using opl::testing::Narrow;
using opl::testing::Wide;

using Entries = std::vector<std::pair<std::string, std::string>>;
using Map = std::multimap<CStrW, CStrW>;

// A multimap iterates in key order and keeps equal keys in the order they were inserted, so the
// vector shows both the sorting and the file order of duplicates.
Entries ToEntries(const Map& map)
{
    Entries entries;
    for (const auto& [key, value] : map) {
        entries.emplace_back(Narrow(key), Narrow(value));
    }
    return entries;
}

// The entries are returned even when Parse fails; only the EXPECT reports the failure.
Entries ParseText(const std::string& text)
{
    Map map;
    EXPECT_EQ(CConfigFileParser::Parse(Wide(text), map), O_S_OK);
    return ToEntries(map);
}

TEST(ConfigFileParserTest, LinesAndTheirEntries)
{
    struct Case {
        const char* line;
        Entries entries;
    };
    // Each line is split at its first '='. Spaces around key and value are dropped, but a tab is
    // kept ("k\t"). Only a line that begins with "//", after spaces, is a comment, so "x = //y"
    // keeps "//y" as its value.
    const Case cases[] = {
        {"mainClass  = com.example.Main", {{"mainClass", "com.example.Main"}}},
        {"// a=b", {}},
        {"  // a=b", {}},
        {"x = //y", {{"x", "//y"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"key=", {{"key", ""}}},
        {"=value", {{"", "value"}}},
        {"noSeparator", {}},
        {"", {}},
        {"k\t= v", {{"k\t", "v"}}},
        {"  spaced key  =  spaced value  ", {{"spaced key", "spaced value"}}},
        {"/ not a comment=1", {{"/ not a comment", "1"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseText(c.line), c.entries) << "'" << c.line << "'";
    }
}

TEST(ConfigFileParserTest, DuplicatesKeepFileOrderAndCaseMatters)
{
    // Keys compare case-sensitively by character value, so "K" sorts before "a", and the two "k"
    // entries keep their file order.
    EXPECT_EQ(ParseText("b=1\nk=first\nK=upper\nk=second\na=0"),
              (Entries{{"K", "upper"}, {"a", "0"}, {"b", "1"}, {"k", "first"}, {"k", "second"}}));
}

TEST(ConfigFileParserTest, LineEndsAllGiveTheSameEntries)
{
    const Entries expected{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    for (const char* text : {"a=1\nb=2\nc=3", "a=1\r\nb=2\r\nc=3\r\n", "a=1\rb=2\rc=3\r", "a=1\r\n\r\nb=2\n\rc=3"}) {
        EXPECT_EQ(ParseText(text), expected) << text;
    }
    // A "\r\n" pair becomes one "\n" and each lone "\r" becomes "\n", so "a\r\r\n" gives "a\n\n".
    CStrW text = Wide("a\r\r\nb\rc\r");
    CConfigFileParser::NormalizeEOL(text);
    EXPECT_EQ(Narrow(text), "a\n\nb\nc\n");
}

class ConfigFileLoadTest : public ::testing::Test {
protected:
    // Writes the bytes unchanged and opens the file for reading as an existing file.
    RetCodeFull LoadFile(const std::string& bytes, Map& map)
    {
        std::string path = m_dir.Path("cfg");
        std::ofstream(path, std::ios::binary) << bytes;
        CFile file(Wide(path), 1, 1, 1);
        CConfigFileParser parser(file);
        return parser.Load(map);
    }

    CTempDir m_dir;
};

TEST_F(ConfigFileLoadTest, ReadsTheWholeUtf8File)
{
    Map map;
    std::string big(100000, 'v');
    ASSERT_EQ(LoadFile("name = Gr\xC3\xBC\xC3\x9F"
                       "e\nbig=" +
                           big + "\n",
                       map),
              O_S_OK);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.find(Wide("big"))->second.Length(), big.size());
    const CStrW& value = map.find(Wide("name"))->second;
    EXPECT_EQ(std::wstring(value.Get(), value.Length()), L"Gr\u00FC\u00DFe");
}

TEST_F(ConfigFileLoadTest, ByteOrderMarkBelongsToTheFirstLine)
{
    Map map;
    // The byte order mark is not stripped: it starts the first key, so "// comment" is no comment
    // and becomes a key with the value "1".
    ASSERT_EQ(LoadFile("\xEF\xBB\xBF// comment=1\nk=v\n", map), O_S_OK);
    ASSERT_EQ(map.size(), 2u);
    const CStrW& first = map.rbegin()->first; // U+FEFF sorts after every ASCII key
    EXPECT_EQ(first.Get()[0], L'\uFEFF');
    EXPECT_EQ(std::wstring(first.Get() + 1, first.Length() - 1), L"// comment");
}

TEST_F(ConfigFileLoadTest, InvalidUtf8LeavesTheMap)
{
    Map map;
    map.emplace(Wide("old"), Wide("entry"));
    // "\xC3" opens a two-byte UTF-8 sequence that "(" cannot continue.
    RetCodeFull rc = LoadFile("a=1\nb=\xC3(\n", map);
    EXPECT_EQ(rc, O_E_INVALID_PARAMETER);
    EXPECT_NE(Dump(rc).find("UTF: Illegal Input"), std::string::npos);
    EXPECT_NE(Dump(rc).find("Where: CConfigFileParser::ReadFile"), std::string::npos);
    // The map keeps its old entry, so Load changes the map only after the whole file has decoded.
    EXPECT_EQ(ToEntries(map), (Entries{{"old", "entry"}}));
}

TEST_F(ConfigFileLoadTest, EmptyFileClearsTheMap)
{
    Map map;
    map.emplace(Wide("old"), Wide("entry"));
    // Load replaces rather than merges, so an empty file leaves an empty map.
    EXPECT_EQ(LoadFile("", map), O_S_OK);
    EXPECT_TRUE(map.empty());
}

TEST_F(ConfigFileLoadTest, FileMustBeOpen)
{
    CFile file(Wide(m_dir.Path("missing")), 1, 1, 1);
    ASSERT_FALSE(file.IsOpen());
    Map map;
    map.emplace(Wide("old"), Wide("entry"));
    CConfigFileParser parser(file);
    RetCodeFull rc = parser.Load(map);
    EXPECT_EQ(rc, O_E_NOT_OPEN);
    EXPECT_NE(Dump(rc).find("  File must be opened.\n"), std::string::npos);
    EXPECT_EQ(map.size(), 1u);
}

} // namespace
