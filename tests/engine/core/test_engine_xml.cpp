/*
 * Checks the XML reader, the node tree, the writer and the two buffers that come with them. Reader
 * tests turn a text into a tree with parse, flatten it with describe and compare that with a short
 * expected picture. Writer tests build a tree with XmlNode::init and XmlNode::add and print it
 * with write; the round-trip tests feed the printed text back to parse. Parsed trees are heap
 * nodes owned by a unique_ptr, while hand-built roots stand on the stack and go through init
 * before anything is added below them.
 */
#include "engine/core/EngineXml.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lets a unique_ptr own a parsed root, so a test that leaves early through ASSERT still frees it.
// Pointers to nodes below the root are borrowed and must not be used once the tree is gone.
struct XmlDeleter
{
    void operator()(XmlNode* node) const { delete node; }
};
using XmlTree = std::unique_ptr<XmlNode, XmlDeleter>;

XmlTree parse(const std::string& text)
{
    // An exact-size copy without a terminating zero: reading past the given
    // length shows under the address sanitizer.
    std::vector<char> bytes(text.begin(), text.end());
    return XmlTree(parseXml(bytes.data(), static_cast<int>(bytes.size())));
}

// A compact picture of a tree: name, attributes as name=value, text in
// quotes, children in brackets.
std::string describe(const XmlNode* node)
{
    // A nameless node prints as ?, so a missing name fails the comparison instead of building a
    // string from null.
    std::string out = node->name ? node->name : "?";
    // An attribute's own text is left out here, because the loop over its parent's children prints
    // it as name=value.
    if (node->data && !node->isAttribute)
        out += "'" + std::string(node->data) + "'";
    std::string children;
    for (const XmlNode* child = node->firstChild; child; child = child->nextSibling) {
        if (!children.empty())
            children += " ";
        // An attribute that has children goes through describe instead, so wrong nesting shows up
        // as brackets. A missing value prints as (none), which keeps it apart from an empty one:
        // b=(none) against x=.
        if (child->isAttribute && !child->firstChild)
            children += std::string(child->name) + "=" + (child->data ? child->data : "(none)");
        else
            children += describe(child);
    }
    if (!children.empty())
        out += "[" + children + "]";
    return out;
}

std::string write(const XmlNode* root, const char* encoding = nullptr)
{
    // Starts at -1 so that a writer that leaves the length unset fails the check below.
    int length = -1;
    char* text = writeXml(root, &length, encoding);
    std::string out(text);
    // The string ends at the first zero, so equal sizes mean that the length leaves out the
    // terminating zero and that no zero stands inside the text.
    EXPECT_EQ(length, static_cast<int>(out.size()));
    // The writer hands over a C heap block, so the caller releases it with free, not delete.
    std::free(text);
    return out;
}

// Switches the process locale for one scope and puts the former one back at the end, also when a
// test is skipped, so that later tests don't inherit it.
class LocaleGuard
{
public:
    // setlocale returns null for a locale that isn't installed and then changes nothing; active()
    // reports that so the test can skip.
    explicit LocaleGuard(const char* name)
        : m_previous(std::setlocale(LC_ALL, nullptr))
        , m_active(std::setlocale(LC_ALL, name) != nullptr)
    {
    }
    ~LocaleGuard() { std::setlocale(LC_ALL, m_previous.c_str()); }
    bool active() const { return m_active; }

private:
    // Has to stay declared before m_active: members are initialised in this order, and the old
    // name must be read before the switch. It is a copy because a later setlocale call may
    // overwrite the storage behind the returned pointer.
    std::string m_previous;
    bool m_active;
};

} // namespace

TEST(ParseXml, BuildsTheTreeOfTheFirstElement)
{
    // The cases fix how broken input is read. A closing tag ends the open element whatever its
    // name, so <a></b> gives a, and input that stops early keeps the tree built so far. Text ahead
    // of the first element gives no tree. The five named entities are decoded only with their
    // semicolon; &#65; and &gamma; stay as written. White space between tags is dropped, but
    // spaces around real text are kept.
    const struct
    {
        const char* text;
        const char* tree; // null: no tree
    } cases[] = {
        {"  <a x=\"1\"><b>t</b></a>", "a[x=1 b't']"},
        {"<?xml version=\"1.0\"?><!-- note --><a/>", "a"},
        {"<a>&amp;&lt;&gt;&quot;&apos;</a>", "a'&<>\"''"},
        {"<a>&#65;&gamma;&am&ampx</a>", "a'&#65;&gamma;&am&ampx'"},
        {"<a x=\"1 /2\" y='a=b' z/>", "a[x=1 /2 y=a b=(none) z=(none)]"},
        {"<a><b/></c>trailing<d/>", "a[b]"},
        {"<a></b>", "a"},
        {"<a>\r\n\t<b>  keep  </b>\n</a><ignored/>", "a[b'  keep  ']"},
        {"<a><!-- inside --><b x='&lt;'/><c>t</c></a>", "a[b[x=<] c't']"},
        {"<a><b><c/></b><d/></a>", "a[b[c] d]"},
        {"<a>open", "a'open'"},
        {"<a x=\"1", "a[x=1]"},
        {"<a><b>", "a[b]"},
        {"< a><b/>", "b"},
        {"a<b/>", nullptr},
        {"</a><b/>", nullptr},
        {"<!-- only -->", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"<", nullptr},
    };
    for (const auto& c : cases) {
        XmlTree tree = parse(c.text);
        if (!c.tree) {
            EXPECT_EQ(tree, nullptr) << c.text;
            continue;
        }
        // Ends the test on null, since describe reads the node without checking it.
        ASSERT_NE(tree, nullptr) << c.text;
        EXPECT_EQ(describe(tree.get()), c.tree) << c.text;
    }
}

TEST(ParseXml, ReadsOnlyTheGivenLength)
{
    // Counted from the left, 15 characters end behind tex, in the middle of the text. 6 characters
    // end right behind the opening quote, so x has an empty value and not a missing one.
    const std::string text = "<a x=\"1\"><b>text</b></a>";
    const struct
    {
        int length;
        const char* tree;
    } cases[] = {
        {static_cast<int>(text.size()), "a[x=1 b'text']"},
        {15, "a[x=1 b'tex']"},
        {6, "a[x=]"},
        {0, "a[x=1 b'text']"},  // zero-terminated text
        {-1, "a[x=1 b'text']"},
    };
    for (const auto& c : cases) {
        std::vector<char> bytes(text.begin(), text.end());
        // A length of 0 or less makes the parser look for a terminating zero, so those cases get
        // one. A positive length gets a buffer of just that size, and a read past it would leave
        // the vector.
        if (c.length <= 0)
            bytes.push_back(0);
        else
            bytes.resize(static_cast<size_t>(c.length));
        XmlTree tree(parseXml(bytes.data(), c.length));
        ASSERT_NE(tree, nullptr) << c.length;
        EXPECT_EQ(describe(tree.get()), c.tree) << c.length;
    }
    // Null text gives no tree, even with a positive length.
    EXPECT_EQ(parseXml(nullptr, 10), nullptr);
    // Entities cut by the length are kept as written.
    for (const char* cut : {"<a>&apo", "<a>&quo", "<a>&am", "<a>&l"}) {
        XmlTree tree = parse(cut);
        ASSERT_NE(tree, nullptr);
        // cut + 3 steps over <a>, so for <a>&am the expected data is &am.
        EXPECT_STREQ(tree->data, cut + 3);
    }
}

TEST(ParseXml, DeepAndLongTreesCostNoStack)
{
    // Deep enough that a parser calling itself once per level would risk running out of stack.
    constexpr int kDepth = 200000;
    std::string deep;
    // The elements are left unclosed; the parser keeps what is open when the text ends, so each
    // one becomes a child of the one before.
    for (int i = 0; i < kDepth; ++i)
        deep += "<e>";
    XmlTree tree = parse(deep);
    ASSERT_NE(tree, nullptr);
    int depth = 0;
    // Walks down in a loop on purpose: describe calls itself for each level and would itself use
    // up the stack here.
    for (const XmlNode* node = tree.get(); node; node = node->firstChild)
        ++depth;
    EXPECT_EQ(depth, kDepth);

    std::string wide = "<r>";
    for (int i = 0; i < kDepth; ++i)
        wide += "<e/>";
    // Assigning the new tree deletes the root of the deep one, so taking down 200000 levels is
    // tried here too.
    tree = parse(wide);
    ASSERT_NE(tree, nullptr);
    // Looks just for the last child, one tab deep, and the closing root tag, which saves building
    // the whole expected text.
    EXPECT_NE(write(tree.get()).find("\t<e/>\r\n</r>\r\n"), std::string::npos);
}

// The mode picks both place and kind: 0 puts an element right behind the given node, 1 an
// attribute behind it, 2 an element at the end of its children, 3 an attribute below it. That is
// why second, added after child, still stands before it: it was placed behind first.
TEST(XmlNode, AddPlacesNodesByMode)
{
    XmlNode root;
    XmlNode::init(&root, "root", nullptr, false);
    XmlNode* first = XmlNode::add(&root, 3, "first", "%d", 1);
    XmlNode::add(&root, 2, "child", nullptr);
    XmlNode::add(first, 1, "second", "%s", "two");
    XmlNode* last = XmlNode::add(&root, 2, "last", "%.2f", 0.5);
    XmlNode::add(last, 0, "after", nullptr);
    EXPECT_EQ(describe(&root), "root[first=1 second=two child last'0.50' after]");
    // A node needs both a name and a node to attach to; without either, add returns null.
    EXPECT_EQ(XmlNode::add(&root, 2, nullptr, "x"), nullptr);
    EXPECT_EQ(XmlNode::add(nullptr, 2, "x", "x"), nullptr);

    // The same 129 percent signs go in twice: as an argument to %s they are printed unchanged, and
    // as the format itself they are stored unread, so the argument 5 is ignored.
    const std::string longFormat(129, '%');
    XmlNode* verbatim = XmlNode::add(&root, 2, "long", "%s", longFormat.c_str());
    EXPECT_EQ(std::string(verbatim->data), longFormat) << "printed through %s";
    XmlNode* unprinted = XmlNode::add(&root, 2, "raw", longFormat.c_str(), 5);
    EXPECT_EQ(std::string(unprinted->data), longFormat) << "a long format is data as it is";
    // The printed result is 5001 characters long and has to arrive whole, not cut at the size of
    // some work buffer.
    const std::string big(5000, 'b');
    XmlNode* large = XmlNode::add(&root, 2, "big", "%s!", big.c_str());
    EXPECT_EQ(std::string(large->data), big + "!");
    // Appending goes on behind a node inserted after the last one.
    XmlNode::add(large, 0, "inserted", nullptr);
    XmlNode::add(&root, 2, "end", nullptr);
    const std::string tree = describe(&root);
    // The last 16 characters are enough: the end of the text of big, then inserted, then end, then
    // the closing bracket.
    EXPECT_EQ(tree.substr(tree.size() - 16), "!' inserted end]") << tree;

    // A root built again, and a parsed tree, append at their own ends.
    XmlNode::init(&root, "again", nullptr, false);
    // After init the root must have forgotten its old children and where they ended, or n would
    // land behind the node called end.
    for (int i = 0; i < 3; ++i)
        XmlNode::add(&root, 2, "n", "%d", i);
    EXPECT_EQ(describe(&root), "again[n'0' n'1' n'2']");
    // This tree was linked by the parser and not by add, so add has to find the end behind c by
    // itself.
    const XmlTree parsed = parse("<p a=\"1\"><c/></p>");
    ASSERT_NE(parsed, nullptr);
    XmlNode::add(parsed.get(), 2, "added", nullptr);
    EXPECT_EQ(describe(parsed.get()), "p[a=1 c added]");
}

TEST(XmlNode, NumbersIgnoreTheProcessLocale)
{
    // With a decimal comma, printf would write 0,5 and strtof would stop at the point and read
    // 2.75 as 2.
    LocaleGuard german("de_DE.UTF-8");
    if (!german.active())
        GTEST_SKIP() << "no German locale here";
    XmlNode root;
    XmlNode::init(&root, "root", nullptr, false);
    XmlNode* value = XmlNode::add(&root, 3, "v", "%g|%.3f", 0.5, -1.25);
    EXPECT_STREQ(value->data, "0.5|-1.250");
    float parsed = 0;
    parseXmlFloat("2.75", &parsed);
    EXPECT_FLOAT_EQ(parsed, 2.75f);
}

// Plain text is copied without formatting: it must read as the formatted
// text does, byte for byte, whatever it holds; a missing text still prints
// as formatting prints it.
TEST(XmlNode, PlainTextReadsAsFormattedText)
{
    const std::string longText(5000, 'x');
    // Percent signs, markup, multi-byte characters, white space, great length and null are the
    // inputs where a plain copy could differ from formatting.
    const char* const texts[] = {"", "two", "50%", "%s %d", "a<b&\"c\"", "\xC3\xA9t\xC3\xA9", "\t\r\n", longText.c_str(), nullptr};
    XmlNode root;
    XmlNode::init(&root, "root", nullptr, false);
    for (const char* text : texts) {
        const XmlNode* plain = XmlNode::add(&root, 2, "p", "%s", text);
        // The second, empty %s makes this format more than a lone %s, so the text is really
        // formatted and can serve as the reference.
        const XmlNode* formatted = XmlNode::add(&root, 2, "f", "%s%s", text, "");
        // EXPECT_STREQ counts two nulls as equal, so missing data has to be ruled out first.
        ASSERT_NE(plain->data, nullptr);
        ASSERT_NE(formatted->data, nullptr);
        EXPECT_STREQ(plain->data, formatted->data) << (text ? text : "(none)");
    }
}

TEST(XmlNode, IsOnReadsTheFirstLetters)
{
    // Upper and lower case count alike. A leading 1 or t is enough, but o needs an n behind it,
    // which keeps Off and a lone o false; yes is false as well.
    const struct
    {
        const char* data;
        bool on;
    } cases[] = {{"On", true},  {"on", true},   {"oN", true}, {"1", true},   {"True", true}, {"t", true},
                 {"Off", false}, {"0", false},  {"yes", false}, {"o", false}, {"", false},    {nullptr, false}};
    for (const auto& c : cases) {
        XmlNode node;
        XmlNode::init(&node, "n", c.data, true);
        EXPECT_EQ(XmlNode::isOn(&node), c.on) << (c.data ? c.data : "null");
    }
    // A missing node reads as off, so a looked-up node can be passed on without a null check.
    EXPECT_FALSE(XmlNode::isOn(nullptr));
}

TEST(ParseXmlFloat, ReadsNumbersAndKeepsTheDefaultOtherwise)
{
    // A comma works as the decimal sign, leading white space is skipped and reading stops at the
    // first character that doesn't fit: 7x and 7e both give 7. A huge exponent must end in
    // infinity or zero and not wrap round.
    const struct
    {
        const char* text;
        float expected;
    } cases[] = {
        {" -1,5", -1.5f}, {"2.5e2", 250.0f}, {"abc", 42.0f},  {".5", 0.5f},    {"7x", 7.0f},
        {"\t+3", 3.0f},   {"1E-2", 0.01f},   {"-", 42.0f},    {".", 42.0f},    {"", 42.0f},
        {"5.", 5.0f},     {"7e", 7.0f},      {"1e99999999999", INFINITY}, {"1e-99999", 0.0f},
        {"0.1", 0.1f},
    };
    for (const auto& c : cases) {
        // 42 marks an untouched result: text without a digit, such as a lone sign or point, must
        // leave the caller's value as it was.
        float value = 42.0f;
        parseXmlFloat(c.text, &value);
        EXPECT_FLOAT_EQ(value, c.expected) << c.text;
    }
}

TEST(WriteXml, WritesTabsCrLfAndEscapes)
{
    XmlNode root;
    XmlNode::init(&root, "Root", nullptr, false);
    EXPECT_EQ(write(&root), "<?xml version=\"1.0\"?>\r\n<Root/>\r\n");
    EXPECT_EQ(write(&root, "UTF-8"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Root/>\r\n");

    // An element that holds text alone stays on one line, with its text between the tags.
    XmlNode::add(&root, 2, "Key", "a<b");
    EXPECT_EQ(write(&root), "<?xml version=\"1.0\"?>\r\n<Root>\r\n\t<Key>a&lt;b</Key>\r\n</Root>\r\n");

    XmlNode tree;
    // Once an element has both text and child elements, its text moves to a line of its own, one
    // tab deeper than the tag.
    XmlNode::init(&tree, "T", "top & more", false);
    XmlNode::add(&tree, 3, "q", "say \"it's\" <x>");
    XmlNode* group = XmlNode::add(&tree, 2, "G", nullptr);
    XmlNode::add(group, 3, "n", "%d", 3);
    XmlNode::add(group, 2, "E", nullptr);
    XmlNode::add(group, 2, "F", "f");
    EXPECT_EQ(write(&tree), "<?xml version=\"1.0\"?>\r\n"
                            "<T q=\"say &quot;it&apos;s&quot; &lt;x&gt;\">\r\n"
                            "\ttop &amp; more\r\n"
                            "\t<G n=\"3\">\r\n"
                            "\t\t<E/>\r\n"
                            "\t\t<F>f</F>\r\n"
                            "\t</G>\r\n"
                            "</T>\r\n");
}

TEST(WriteXml, WhatIsWrittenReadsBackTheSame)
{
    XmlNode root;
    XmlNode::init(&root, "Patch", nullptr, false);
    XmlNode::add(&root, 3, "name", "Kit & <Co> \"1\" 'a'");
    XmlNode::add(&root, 3, "level", "%g", 0.75);
    XmlNode* part = XmlNode::add(&root, 2, "Part", nullptr);
    XmlNode::add(part, 3, "type", "Drum");
    XmlNode::add(part, 2, "Text", "line & <more>");
    XmlNode::add(part, 2, "Empty", nullptr);
    const std::string text = write(&root);
    XmlTree back = parse(text);
    ASSERT_NE(back, nullptr);
    // Tabs and line breaks put in by the writer must not come back as text; if they did, this
    // picture would differ.
    EXPECT_EQ(describe(back.get()), describe(&root));
    EXPECT_EQ(write(back.get()), text);
}

// Characters that need escaping at the start, the end, in a row and alone:
// each must be written once, and save -> load -> save must not grow.
TEST(WriteXml, EscapedCharactersAreWrittenOnceWhereverTheyStand)
{
    // The value &amp; has to be written as &amp;amp; so that reading gives back its five
    // characters and not a single ampersand.
    const char* values[] = {
        "&", "<", ">", "\"", "'", "&&", "<<>>", "'80s Kit", "Kit '80s'", "<p>", "a&&b",
        "&amp;", "\"quoted\"", "x'\"<>&y", "Caf\xc3\xa9 \xe2\x99\xaa Kit", "/path/with & and 'quotes'/a.wav",
    };
    for (const char* value : values) {
        XmlNode root;
        XmlNode::init(&root, "Root", nullptr, false);
        XmlNode::add(&root, 3, "name", "%s", value);
        XmlNode::add(&root, 2, "Text", "%s", value);
        const std::string first = write(&root);
        XmlTree back = parse(first);
        ASSERT_NE(back, nullptr) << value;
        // The attribute was added first and comes back as the first child, with Text as its next
        // sibling; the checks below rely on that order.
        const XmlNode* name = back->firstChild;
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name->data, value);
        ASSERT_NE(name->nextSibling, nullptr) << value;
        EXPECT_STREQ(name->nextSibling->name, "Text") << value;
        EXPECT_STREQ(name->nextSibling->data, value);
        EXPECT_EQ(name->nextSibling->firstChild, nullptr) << value; // text, never an element
        EXPECT_EQ(write(back.get()), first) << value;
    }
}

TEST(TextBuffer, GrowsByHalfAgainAndTerminates)
{
    TextBuffer buffer;
    const struct
    {
        const char* bytes;
        int count;
        int length;
        // A block that has to grow gets one and a half times the needed length, rounded down. A
        // count of 0 means zero-terminated text: the 4 letters raise the length to 20, and their
        // zero still fits into 24.
        int capacity;
    } steps[] = {
        {"0123456789", 10, 10, 15}, // (0 + 30) / 2
        {"abcde", 5, 15, 15},       // fits exactly
        {"x", 1, 16, 24},           // (45 + 3) / 2
        {"text", 0, 20, 24},        // text and its zero, counting the text
    };
    for (const auto& step : steps) {
        EXPECT_TRUE(buffer.append(step.bytes, step.count));
        EXPECT_EQ(buffer.length(), step.length);
        EXPECT_EQ(buffer.capacity(), step.capacity);
    }
    EXPECT_EQ(std::string(buffer.data()), "0123456789abcdextext");
    EXPECT_FALSE(buffer.append(nullptr, 3));
    EXPECT_FALSE(buffer.append("x", -1));

    EXPECT_TRUE(buffer.reserve(40));
    EXPECT_EQ(buffer.capacity(), 40);
    // reserve allocates just what is asked, without the extra half, and moves the length up to it,
    // so the 20 characters are now followed by 20 counted zero bytes.
    EXPECT_EQ(buffer.length(), 40);
    EXPECT_EQ(buffer.data()[39], 0) << "new bytes are zero";
    EXPECT_TRUE(buffer.terminate());
    EXPECT_EQ(buffer.length(), 40);
    // The zero is the 41st byte, so the block grows to 41 * 3 / 2 = 61, while the length stays at
    // 40.
    EXPECT_EQ(buffer.capacity(), 61);
    EXPECT_EQ(buffer.data()[40], 0);
    // Asking for less than is there succeeds and doesn't shrink the block.
    EXPECT_TRUE(buffer.reserve(4));
    EXPECT_EQ(buffer.capacity(), 61);
    EXPECT_FALSE(buffer.reserve(-1));
}

TEST(ByteBuffer, AssignCopiesAndRefusesNullOrNegative)
{
    ByteBuffer buffer;
    EXPECT_TRUE(buffer.assign("abc", 0));
    // Here a count of 0 also takes zero-terminated text, but the zero is counted: 3 letters give a
    // length of 4, where TextBuffer would report 3.
    ASSERT_EQ(buffer.length(), 4);
    EXPECT_EQ(std::memcmp(buffer.data(), "abc", 4), 0);
    EXPECT_FALSE(buffer.assign(nullptr, 5));
    EXPECT_FALSE(buffer.assign("xyz", -2));
    // A refused call leaves the old length in place.
    EXPECT_EQ(buffer.length(), 4);
    // With a given count, a zero in the middle is data like any other byte and must not end the
    // copy.
    EXPECT_TRUE(buffer.assign("\x01\x00\x02", 3));
    ASSERT_EQ(buffer.length(), 3);
    EXPECT_EQ(buffer.data()[2], 2);
}
