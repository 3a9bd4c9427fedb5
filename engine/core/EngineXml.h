#pragma once
// The engine's own XML tree, reader and writer, and its byte containers.
// The reader is tolerant: it builds a tree from the first element of a text
// without validating it, skips declarations and comments, decodes the five
// named character entities and ignores the names of closing tags. The
// writer produces tab-indented text with CR LF line ends.
//
// Nothing here locks; each tree and buffer is used by one thread at a time.
// Everything allocates: not for the audio thread.
#include <cstdint>

// One node. An element's child list holds its attributes first, then its
// child elements, each in document order. A node owns its child list and its
// following siblings; deleting a node frees them too.
struct XmlNode
{
    char* name = nullptr;
    char* data = nullptr; // element text or attribute value; may be null
    XmlNode* firstChild = nullptr;
    XmlNode* nextSibling = nullptr;
    // A child at or before the end of the child list, where appending starts
    // looking: building a long list costs no walk over it per node. Lists
    // only grow, and lose nodes only when the whole tree is destroyed.
    XmlNode* lastChild = nullptr;
    std::uint8_t isAttribute = 0;

    XmlNode() = default;
    ~XmlNode() { destroy(this); }
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    // Stores copies of name and value (when not null) and the flag; no
    // children, no sibling. A node that held anything is destroyed first.
    static void init(XmlNode* node, const char* name, const char* value, bool isAttribute);
    // A new node named name, or null when node or name is null. Its data is
    // format printed with the arguments (in the "C" locale) when format has
    // at most 128 characters, the format itself when longer, null when null.
    // Mode bit 0: attribute. Bit 1 set: appended to node's child list; clear:
    // inserted directly after node as its next sibling.
    static XmlNode* add(XmlNode* node, int mode, const char* name, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Frees name, data, child list and sibling chain; node itself stays.
    static void destroy(XmlNode* node);
    // Data beginning with 1, T/t or O/o followed by N/n.
    static bool isOn(const XmlNode* node);

    // No children, isAttribute set and data present.
    bool countsAsAttribute() const { return !firstChild && isAttribute && data; }
};

// The tree of the first element of text, or null when the text does not
// start (after blanks) with an element. Reads at most length bytes and stops
// at a zero byte; a length of 0 or below reads up to the terminating zero.
// The caller deletes the root.
XmlNode* parseXml(const char* text, int length);

// The tree as text with an XML declaration (naming the encoding when one is
// given). Answers a zero-terminated text the caller frees with std::free;
// length (when not null) receives its length without the zero.
char* writeXml(const XmlNode* root, int* length, const char* encoding);

// Stores a number when the text holds one (blanks, sign, digits, a full stop
// or comma, fraction, exponent); otherwise value keeps its default.
void parseXmlFloat(const char* text, float* value);

// A growable byte buffer (malloc'ed; new bytes are zero).
class TextBuffer
{
public:
    TextBuffer() = default;
    explicit TextBuffer(int capacity);
    ~TextBuffer() { free(); }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // count 0 with a text appends the text and its zero, counting only the
    // text. False when nothing could be appended.
    bool append(const void* bytes, int count);
    bool append(char byte) { return append(&byte, 1); }
    // Sets the length to n, growing the allocation to exactly n bytes when
    // n is at least the capacity.
    bool reserve(int n);
    // A zero byte follows the content; the length stays.
    bool terminate();
    void free();
    // Hands the bytes to the caller (free with std::free); the buffer is empty.
    char* release();

    char* data() const { return m_data; }
    int length() const { return m_length; }
    int capacity() const { return m_capacity; }

private:
    bool growTo(int capacity);

    char* m_data = nullptr;
    int m_length = 0;
    int m_capacity = 0;
};

// An owned byte array and its length.
class ByteBuffer
{
public:
    ByteBuffer() = default;
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Copies count bytes; count 0 takes a text with its terminating zero.
    // Null bytes or a negative count answer false and keep the old content.
    bool assign(const void* bytes, int count);

    const std::uint8_t* data() const { return m_data; }
    int length() const { return m_length; }

private:
    std::uint8_t* m_data = nullptr;
    int m_length = 0;
};
