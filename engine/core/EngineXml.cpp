/*
 * Reads text into a tree of XmlNode, writes such a tree back as text, and supplies the growable
 * buffers the writer fills. Parser moves one pointer forward through the bytes and links each
 * element under the innermost open one; writeXml walks the finished tree the same way, with a
 * stack of its own in place of recursion. Node strings come from malloc and nodes from new, and
 * XmlNode::destroy releases both accordingly. Number printing and number reading are both kept
 * independent of the process locale, so a stored text reads the same everywhere.
 */
#include "engine/core/EngineXml.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

namespace {

constexpr int kMaxPrintedFormat = 128;

// The bytes need no terminator of their own: one is added after size bytes. The copy must come
// from malloc because XmlNode::destroy releases name and data with std::free.
char* copyBytes(const char* begin, size_t size)
{
    auto* copy = static_cast<char*>(std::malloc(size + 1));
    if (!copy)
        return nullptr;
    if (size)
        std::memcpy(copy, begin, size);
    copy[size] = 0;
    return copy;
}

char* copyText(const char* text)
{
    return text ? copyBytes(text, std::strlen(text)) : nullptr;
}

struct Entity
{
    const char* text;
    size_t size;
    char byte;
};
// No entry is the beginning of another, so the search order does not affect which one matches.
constexpr Entity kEntities[] = {
    {"&amp;", 5, '&'}, {"&apos;", 6, '\''}, {"&gt;", 4, '>'}, {"&lt;", 4, '<'}, {"&quot;", 6, '"'},
};

// Copies [begin, end), decoding the five named entities; any other
// ampersand is kept as written.
char* copyDecoded(const char* begin, const char* end)
{
    const size_t size = static_cast<size_t>(end - begin);
    // Most of the work can be skipped without an ampersand: the bytes are then copied straight
    // from the source, with no intermediate string.
    if (!std::memchr(begin, '&', size))
        return copyBytes(begin, size);
    std::string decoded;
    decoded.reserve(size);
    for (const char* p = begin; p < end;) {
        const Entity* match = nullptr;
        if (*p == '&') {
            for (const Entity& entity : kEntities) {
                if (static_cast<size_t>(end - p) >= entity.size && std::memcmp(p, entity.text, entity.size) == 0) {
                    match = &entity;
                    break;
                }
            }
        }
        if (match) {
            decoded += match->byte;
            // The scan resumes after the whole entity, so decoded output is not decoded again:
            // "&amp;lt;" becomes "&lt;", not "<".
            p += match->size;
        } else {
            decoded += *p++;
        }
    }
    return copyBytes(decoded.data(), decoded.size());
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool endsName(char c)
{
    return isBlank(c) || c == '/' || c == '"' || c == '\'' || c == '=' || c == '>' || c == '<';
}

// Unlike endsName, blanks and slashes do not end a value, so "a b/c" is read whole.
bool endsValue(char c) { return c == '"' || c == '\'' || c == '=' || c == '>' || c == '<'; }

// Appends child to the list whose last node is tail.
void appendChild(XmlNode* parent, XmlNode*& tail, XmlNode* child)
{
    // A null tail means the list is still empty. The caller keeps tail next to parent, and a tail
    // that lags behind the real end would cut off the nodes after it.
    if (tail)
        tail->nextSibling = child;
    else
        parent->firstChild = child;
    tail = child;
    parent->lastChild = child;
}

class Parser
{
public:
    Parser(const char* begin, const char* end)
        : m_p(begin)
        , m_end(end)
    {
    }

    XmlNode* parse();

private:
    // An element whose closing tag is still to come. The tail starts at its last attribute, as
    // left by readElement, so child elements are linked behind the attributes.
    struct Open
    {
        XmlNode* node;
        XmlNode* tail;
    };
    enum class Tag { None, Skipped, Closing, Element };

    const char* find(char c) const
    {
        return static_cast<const char*>(std::memchr(m_p, c, static_cast<size_t>(m_end - m_p)));
    }
    bool skipPast(char c)
    {
        // Without a match the pointer goes to m_end, which ends every scan that tests against it.
        const char* found = find(c);
        m_p = found ? found + 1 : m_end;
        return found != nullptr;
    }
    const char* scanName()
    {
        const char* begin = m_p;
        while (m_p < m_end && !endsName(*m_p))
            ++m_p;
        return begin;
    }
    Tag nextTag();
    XmlNode* readElement(XmlNode*& tail, bool& open);

    const char* m_p;
    const char* m_end;
    // Set when the text ends inside an element. The parse loop then stops and returns the tree
    // built so far instead of dropping it.
    bool m_finished = false;
};

// Moves to the next tag; after it m_p is on the byte following "<".
Parser::Tag Parser::nextTag()
{
    if (!skipPast('<') || m_p >= m_end)
        return Tag::None;
    if (*m_p == '!' || *m_p == '?')
        return skipPast('>') ? Tag::Skipped : Tag::None;
    // m_p stays on the slash; the caller closes its element and skips the rest of the tag.
    if (*m_p == '/')
        return Tag::Closing;
    return Tag::Element;
}

// Reads an element whose name starts at m_p. Null for an empty name (the scan
// goes on from there). open: the element may have children still to read.
XmlNode* Parser::readElement(XmlNode*& tail, bool& open)
{
    open = false;
    const char* name = scanName();
    // Nothing has been allocated yet, and m_p has not moved. In "<<a>" the second "<" is therefore
    // still found by the next call of nextTag.
    if (m_p == name)
        return nullptr;
    auto* node = new XmlNode;
    node->name = copyDecoded(name, m_p);
    tail = nullptr;

    while (m_p < m_end && *m_p != '>') {
        const char* attributeName = scanName();
        // An empty name means m_p is on a separator: a blank, a slash or the closing quote of the
        // previous value. Stepping over one byte keeps the loop moving.
        if (m_p == attributeName) {
            ++m_p;
            continue;
        }
        auto* attribute = new XmlNode;
        attribute->name = copyDecoded(attributeName, m_p);
        attribute->isAttribute = 1;
        if (m_p < m_end && *m_p == '=') {
            // The equals sign and the opening quote.
            m_p = m_end - m_p > 2 ? m_p + 2 : m_end;
            const char* value = m_p;
            while (m_p < m_end && !endsValue(*m_p))
                ++m_p;
            attribute->data = copyDecoded(value, m_p);
        }
        appendChild(node, tail, attribute);
    }
    if (m_p >= m_end) {
        m_finished = true;
        return node;
    }
    // The loop above steps over the slash as a separator, so it is looked up again just before
    // ">". Reading one byte back is valid because the name holds at least one.
    const bool selfClosing = m_p[-1] == '/';
    ++m_p;
    if (selfClosing)
        return node;

    // Line ends and tabs before the text count as layout and are dropped, but a space is kept as
    // the first character of the text.
    while (m_p < m_end && (*m_p == '\t' || *m_p == '\r' || *m_p == '\n'))
        ++m_p;
    if (m_p < m_end && *m_p != '<') {
        const char* text = m_p;
        const char* lessThan = find('<');
        m_p = lessThan ? lessThan : m_end;
        node->data = copyDecoded(text, m_p);
        if (!lessThan) {
            m_finished = true;
            return node;
        }
    }
    // With more bytes left, m_p is on the "<" of a child or of this element's closing tag, and
    // parse decides which.
    open = m_p < m_end;
    if (!open)
        m_finished = true;
    return node;
}

XmlNode* Parser::parse()
{
    while (m_p < m_end && isBlank(*m_p))
        ++m_p;
    if (m_p >= m_end || *m_p != '<')
        return nullptr;

    XmlNode* root = nullptr;
    // Open elements as a stack of our own: nesting depth costs no call depth.
    std::vector<Open> open;
    // Declarations are passed over until an element with a name appears; a closing tag before that
    // gives no tree.
    while (!root) {
        switch (nextTag()) {
        case Tag::None:
        case Tag::Closing:
            return nullptr;
        case Tag::Skipped:
            continue;
        case Tag::Element:
            break;
        }
        XmlNode* tail = nullptr;
        bool hasChildren = false;
        root = readElement(tail, hasChildren);
        if (root && hasChildren)
            open.push_back({root, tail});
    }

    while (!open.empty() && !m_finished) {
        const Tag tag = nextTag();
        if (tag == Tag::None)
            break;
        if (tag == Tag::Skipped)
            continue;
        if (tag == Tag::Closing) {
            // The closing name is not compared with the element's.
            open.pop_back();
            skipPast('>');
            continue;
        }
        XmlNode* tail = nullptr;
        bool hasChildren = false;
        XmlNode* child = readElement(tail, hasChildren);
        if (!child)
            continue;
        // The references into the stack are finished with before push_back below, which may move
        // its entries.
        appendChild(open.back().node, open.back().tail, child);
        if (hasChildren)
            open.push_back({child, tail});
    }
    return root;
}

locale_t cLocale()
{
    // Created on first use and kept for the life of the process; the language makes this
    // initialisation run once even when threads meet here.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Printed in the "C" locale so numbers never take the process's decimal
// comma; sized to the result rather than to a fixed buffer.
char* printValue(const char* format, va_list args)
{
    if (!format)
        return nullptr;
    // A longer format is taken as finished text, so its percent signs stay as written and the
    // arguments are not read. Exactly 128 characters are still printed.
    if (std::strlen(format) > kMaxPrintedFormat)
        return copyText(format);
    // Plain text, what a stored patch writes for every parameter: a copy,
    // without the locale switch and the two formatting passes.
    if (std::strcmp(format, "%s") == 0) {
        // The argument is read through a copy, so args is still at its start if the text is null
        // and the general path below has to run.
        va_list peek;
        va_copy(peek, args);
        const char* text = va_arg(peek, const char*);
        va_end(peek);
        if (text)
            return copyText(text);
    }
    const locale_t c = cLocale();
    // uselocale changes the calling thread only, so other threads keep their locale; the previous
    // one must be put back on the way out.
    const locale_t previous = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    va_list measure;
    // vsnprintf consumes its argument list, so the measuring pass gets a copy and the writing pass
    // the original.
    va_copy(measure, args);
    const int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    char* value = nullptr;
    if (size >= 0) {
        value = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
        if (value)
            std::vsnprintf(value, static_cast<size_t>(size) + 1, format, args);
    }
    if (c)
        uselocale(previous);
    return value;
}

// TextBuffer::append reads a count of 0 as "up to the terminator", so an
// empty run must not reach it.
void appendRun(TextBuffer& out, const char* bytes, size_t count)
{
    if (count > 0)
        out.append(bytes, static_cast<int>(count));
}

void appendText(TextBuffer& out, const char* text)
{
    appendRun(out, text, std::strlen(text));
}

void appendTabs(TextBuffer& out, int count)
{
    for (int i = 0; i < count; ++i)
        out.append('\t');
}

void appendEscaped(TextBuffer& out, const char* text)
{
    // Start of the bytes not yet written. Plain stretches go out in one piece: "a<b" is written as
    // "a", "&lt;" and "b".
    const char* run = text;
    for (const char* p = text; *p; ++p) {
        const char* entity = nullptr;
        switch (*p) {
        case '"': entity = "&quot;"; break;
        case '&': entity = "&amp;"; break;
        case '\'': entity = "&apos;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        default: continue;
        }
        appendRun(out, run, static_cast<size_t>(p - run));
        appendText(out, entity);
        run = p + 1;
    }
    appendRun(out, run, std::strlen(run));
}

const XmlNode* nextElement(const XmlNode* node)
{
    // A node flagged as attribute that has children or no data does not pass countsAsAttribute, so
    // it is treated as an element here and in writeStart. Both must use the same test, or a node
    // would be written twice or not at all.
    while (node && node->countsAsAttribute())
        node = node->nextSibling;
    return node;
}

void writeEnd(TextBuffer& out, const XmlNode* node, int depth)
{
    appendTabs(out, depth);
    appendText(out, "</");
    appendText(out, node->name ? node->name : "");
    appendText(out, ">\r\n");
}

// Writes the element's start; answers whether its children follow.
bool writeStart(TextBuffer& out, const XmlNode* node, int depth)
{
    appendTabs(out, depth);
    out.append('<');
    appendText(out, node->name ? node->name : "");
    for (const XmlNode* child = node->firstChild; child; child = child->nextSibling) {
        if (!child->countsAsAttribute())
            continue;
        out.append(' ');
        appendText(out, child->name ? child->name : "");
        appendText(out, "=\"");
        appendEscaped(out, child->data);
        out.append('"');
    }
    // Three forms follow: with neither elements nor text the tag closes itself; with text alone
    // the end tag stays on the same line, hence depth 0; with elements the caller writes them and
    // then the end tag.
    const bool hasElements = nextElement(node->firstChild) != nullptr;
    if (!hasElements && !node->data) {
        appendText(out, "/>\r\n");
        return false;
    }
    out.append('>');
    if (!hasElements) {
        appendEscaped(out, node->data);
        writeEnd(out, node, 0);
        return false;
    }
    if (node->data) {
        appendText(out, "\r\n");
        appendTabs(out, depth + 1);
        appendEscaped(out, node->data);
    }
    appendText(out, "\r\n");
    return true;
}

} // namespace

void XmlNode::init(XmlNode* node, const char* name, const char* value, bool isAttribute)
{
    if (!node)
        return;
    // The old strings are freed before the new ones are copied, so name and value must not point
    // into this node.
    destroy(node);
    node->name = copyText(name);
    node->data = copyText(value);
    node->isAttribute = isAttribute ? 1 : 0;
}

XmlNode* XmlNode::add(XmlNode* node, int mode, const char* name, const char* format, ...)
{
    if (!node || !name)
        return nullptr;
    auto* added = new XmlNode;
    added->name = copyText(name);
    va_list args;
    va_start(args, format);
    added->data = printValue(format, args);
    va_end(args);
    added->isAttribute = (mode & 1) ? 1 : 0;
    if (mode & 2) {
        // lastChild is only a starting point. If B is lastChild and a sibling C was inserted after
        // B, the parent still names B; the walk then passes C, and the new node lands behind it.
        XmlNode** link = node->firstChild && node->lastChild ? &node->lastChild->nextSibling : &node->firstChild;
        while (*link)
            link = &(*link)->nextSibling;
        *link = added;
        node->lastChild = added;
    } else {
        // The parent is not known here, so its lastChild is left alone; the walk in the append
        // branch makes up for that.
        added->nextSibling = node->nextSibling;
        node->nextSibling = added;
    }
    return added;
}

void XmlNode::destroy(XmlNode* node)
{
    if (!node)
        return;
    // A work list instead of recursion: long sibling chains and deep trees
    // cost no stack.
    std::vector<XmlNode*> pending;
    auto detach = [&pending](XmlNode* owner) {
        std::free(owner->name);
        std::free(owner->data);
        owner->name = nullptr;
        owner->data = nullptr;
        // Each node is reached through one link, from its parent's firstChild or its preceding
        // sibling, and so is queued once. lastChild is not followed, since it names a node already
        // in the list.
        if (owner->firstChild)
            pending.push_back(owner->firstChild);
        if (owner->nextSibling)
            pending.push_back(owner->nextSibling);
        owner->firstChild = nullptr;
        owner->nextSibling = nullptr;
        owner->lastChild = nullptr;
    };
    detach(node);
    while (!pending.empty()) {
        XmlNode* next = pending.back();
        pending.pop_back();
        detach(next);
        delete next; // already empty: its destructor frees nothing more
    }
}

bool XmlNode::isOn(const XmlNode* node)
{
    if (!node || !node->data)
        return false;
    const char* d = node->data;
    // Only the first character counts here, so "1", "10" and "true" are all on.
    if (d[0] == '1' || d[0] == 'T' || d[0] == 't')
        return true;
    // Reading the second character is valid because the first is not the terminator; a lone "o"
    // compares the terminator and gives false.
    return (d[0] == 'O' || d[0] == 'o') && (d[1] == 'N' || d[1] == 'n');
}

XmlNode* parseXml(const char* text, int length)
{
    if (!text)
        return nullptr;
    const size_t size = length > 0 ? strnlen(text, static_cast<size_t>(length)) : std::strlen(text);
    return Parser(text, text + size).parse();
}

char* writeXml(const XmlNode* root, int* length, const char* encoding)
{
    TextBuffer out(1024);
    appendText(out, "<?xml version=\"1.0\"");
    // The name is only declared; the bytes of the tree are written without conversion.
    if (encoding && *encoding) {
        appendText(out, " encoding=\"");
        appendText(out, encoding);
        out.append('"');
    }
    appendText(out, "?>\r\n");

    if (root) {
        // An element whose start is written and whose end is not; next is the child element to
        // write when control comes back to it.
        struct Frame
        {
            const XmlNode* node;
            const XmlNode* next;
            int depth;
        };
        std::vector<Frame> open;
        if (writeStart(out, root, 0))
            open.push_back({root, nextElement(root->firstChild), 0});
        while (!open.empty()) {
            Frame& frame = open.back();
            if (!frame.next) {
                writeEnd(out, frame.node, frame.depth);
                open.pop_back();
                continue;
            }
            const XmlNode* child = frame.next;
            // The frame moves on before the child is pushed, because push_back may reallocate the
            // stack and leave the reference dangling.
            frame.next = nextElement(child->nextSibling);
            const int depth = frame.depth + 1;
            if (writeStart(out, child, depth))
                open.push_back({child, nextElement(child->firstChild), depth});
        }
    }

    out.terminate();
    // The length has to be read before release, which sets it to 0.
    if (length)
        *length = out.length();
    return out.release();
}

void parseXmlFloat(const char* text, float* value)
{
    if (!text || !value)
        return;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';

    // The number is rebuilt in the one form from_chars accepts: no plus sign, a full stop, an
    // exponent. "-1,5e2" gives "1.5e2", read as 150, and the sign kept aside makes it -150.
    std::string number;
    bool anyDigit = false;
    while (*p >= '0' && *p <= '9') {
        number += *p++;
        anyDigit = true;
    }
    if (number.empty())
        number = "0";
    if (*p == '.' || *p == ',') {
        ++p;
        number += '.';
        while (*p >= '0' && *p <= '9') {
            number += *p++;
            anyDigit = true;
        }
    }
    // A lone sign or separator is no number, although number already holds a "0" by now; value
    // stays untouched.
    if (!anyDigit)
        return;

    long exponent = 0;
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool exponentNegative = false;
        if (*p == '+' || *p == '-')
            exponentNegative = *p++ == '-';
        // Capped well beyond any float's range, so the count cannot overflow.
        while (*p >= '0' && *p <= '9') {
            // The test comes before the multiplication, so exponent ends at 999999 at most;
            // further digits are consumed but not counted.
            if (exponent < 100000)
                exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (exponentNegative)
            exponent = -exponent;
    }
    number += 'e';
    number += std::to_string(exponent);

    float result = 0.0f;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), result);
    (void)end;
    if (error == std::errc::result_out_of_range)
        result = exponent > 0 ? HUGE_VALF : 0.0f;
    else if (error != std::errc())
        return;
    *value = negative ? -result : result;
}

TextBuffer::TextBuffer(int capacity)
{
    if (capacity > 0)
        growTo(capacity);
}

bool TextBuffer::growTo(int capacity)
{
    // With no block yet, realloc allocates one. On failure the old block and its capacity stay
    // valid, so the content survives.
    auto* grown = static_cast<char*>(std::realloc(m_data, static_cast<size_t>(capacity)));
    if (!grown)
        return false;
    if (capacity > m_capacity)
        std::memset(grown + m_capacity, 0, static_cast<size_t>(capacity - m_capacity));
    m_data = grown;
    m_capacity = capacity;
    return true;
}

bool TextBuffer::append(const void* bytes, int count)
{
    if (!bytes || count < 0)
        return false;
    int textLength = -1;
    if (count == 0) {
        const size_t size = std::strlen(static_cast<const char*>(bytes));
        if (size >= static_cast<size_t>(INT_MAX))
            return false;
        textLength = static_cast<int>(size);
        // The zero is copied but not counted, so the next append overwrites it: "ab" copies three
        // bytes and adds 2 to the length.
        count = textLength + 1;
    }
    const long long needed = static_cast<long long>(m_length) + count;
    if (needed > INT_MAX)
        return false;
    if (m_capacity < needed) {
        // Growing to one and a half times the need keeps repeated small appends from reallocating
        // each time. With 1000 bytes held and 100 to add, 1100 are needed and 1650 allocated. The
        // sum is in long long, so it cannot overflow before the cap.
        long long grown = (3LL * m_length + 3LL * count) / 2;
        if (grown > INT_MAX)
            grown = INT_MAX;
        if (!growTo(static_cast<int>(grown)))
            return false;
    }
    std::memcpy(m_data + m_length, bytes, static_cast<size_t>(count));
    m_length += textLength >= 0 ? textLength : count;
    return true;
}

bool TextBuffer::reserve(int n)
{
    if (n < 0)
        return false;
    if (n >= m_capacity && n > 0 && !growTo(n))
        return false;
    // This sets the length itself, not just the room: reserve(0) empties the buffer but keeps its
    // allocation.
    m_length = n;
    return true;
}

bool TextBuffer::terminate()
{
    // The zero needs one byte beyond the content, so a buffer filled exactly must grow: 1024 of
    // 1024 becomes 1537.
    if (m_capacity <= m_length) {
        long long grown = (3LL * m_length + 3LL) / 2;
        if (grown > INT_MAX)
            return false;
        if (!growTo(static_cast<int>(grown)))
            return false;
    }
    m_data[m_length] = 0;
    return true;
}

void TextBuffer::free()
{
    std::free(m_data);
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
}

char* TextBuffer::release()
{
    char* data = m_data;
    // Dropping the pointer passes ownership on; otherwise the destructor would free the bytes the
    // caller now holds.
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
    return data;
}

ByteBuffer::~ByteBuffer()
{
    std::free(m_data);
}

bool ByteBuffer::assign(const void* bytes, int count)
{
    if (!bytes || count < 0)
        return false;
    if (count == 0) {
        const size_t size = std::strlen(static_cast<const char*>(bytes)) + 1;
        if (size > static_cast<size_t>(INT_MAX))
            return false;
        count = static_cast<int>(size);
    }
    auto* copy = static_cast<std::uint8_t*>(std::malloc(static_cast<size_t>(count)));
    if (!copy)
        return false;
    // The copy is complete before the old block is freed, so bytes may lie inside the current
    // content, and a failed allocation leaves that content in place.
    std::memcpy(copy, bytes, static_cast<size_t>(count));
    std::free(m_data);
    m_data = copy;
    m_length = count;
    return true;
}
