// Render-data strings: reading, writing and their side effects.
#include "GuiTestSupport.h"

#include "gui/ChildPainter.h"
#include "gui/RenderData.h"
#include "gui/vxFrame.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

// The head that fromString looks for when its second argument is true. Tests add it here so that
// their tables can hold bare entries.
QString head()
{
    return QStringLiteral("#OBJECT#RenderData:");
}

// Reads into a new layer, so a field that the entries do not name keeps its default. The result of
// fromString is dropped, so a refused or skipped entry shows up only as a default value in the
// returned layer.
RenderData parsed(const QString& entries)
{
    RenderData layer;
    layer.fromString(head() + entries, true);
    return layer;
}

} // namespace

TEST(RenderDataText, FormStringsRoundTrip)
{
    // Taken together the four forms name all 26 fields at least once; the last one fills in what
    // the first three leave out. A new field needs an entry here to be part of the round trip.
    const char* const forms[] = {
        "#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/Footer/ButtonSaveOff.png;pixmapAlignment[Alignment]=Center;"
        "text[QString]=Save;textAlignment[Alignment]=Center;textColor[QColor]=0xffa8a8a8;",
        "#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/SetupPage/SetupBackground.png;bumpLeft[int]=50;"
        "bumpTop[int]=50;bumpRight[int]=50;bumpBottom[int]=50;",
        "#OBJECT#RenderData:drawMode[RenderMode]=AboveText;text[QString]=PAN;textOffset[QPoint]=0 1;"
        "textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xffd7d7d7;prerender[bool]=1;",
        "#OBJECT#RenderData:fakePixmap[bool]=1;transparentFakePixmap[bool]=1;pixmapOffset[QPoint]=-5 0;"
        "drawIntensity[int]=17;drawMode[RenderMode]=Subtract;shadowOffset[QPoint]=2 -3;shadowBlur[int]=4;"
        "shadowIntensity[int]=200;shadowColor[QColor]=0xff102030;bumpShrink[QSize]=6 7;bumpClipMode[int]=2;"
        "text[QString]=a|cb||c;colorTL[QColor]=0xff010203;colorBR[QColor]=0xfffefdfc;colorIntensity[int]=128;"
        "gradientAngle[int]=-45;",
    };
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        RenderData first;
        ASSERT_GT(first.fromString(QString::fromUtf8(form), true), 0);
        const QString written = first.toString();
        EXPECT_TRUE(written.startsWith(head()));
        // One ';' for each field, whatever the form named. The last form's text reads as "a;b|c",
        // but its ';' is written back as |c, so a raw semicolon in a value does not disturb the
        // count.
        EXPECT_EQ(written.count(QLatin1Char(';')), 26);
        // Compares text with text: what toString writes must come back unchanged after one more
        // read and write.
        RenderData second;
        second.fromString(written, true);
        EXPECT_EQ(second.toString(), written);
    }
}

TEST(RenderDataText, WritesEveryFieldInOrder)
{
    // Only two fields are set; the other 24 appear with their defaults, such as 256 for
    // drawIntensity, -1 for the four bump edges and white for colorBR. The whole string is
    // compared, so a changed default, a new field or another order must be carried over into this
    // literal.
    const RenderData layer = parsed(QStringLiteral("pixmapOffset[QPoint]=-5 0;textColor[QColor]=0xffd7d7d7;"));
    EXPECT_EQ(layer.toString(),
              QStringLiteral("#OBJECT#RenderData:fakePixmap[bool]=0;transparentFakePixmap[bool]=0;"
                             "pixmapAnimation[QString]=;pixmapOffset[QPoint]=-5 0;drawIntensity[int]=256;"
                             "drawMode[RenderMode]=Normal;pixmapAlignment[Alignment]=TopLeft;"
                             "shadowOffset[QPoint]=0 0;shadowBlur[int]=0;shadowIntensity[int]=0;"
                             "shadowColor[QColor]=0xff000000;bumpLeft[int]=-1;bumpTop[int]=-1;bumpRight[int]=-1;"
                             "bumpBottom[int]=-1;bumpShrink[QSize]=0 0;bumpClipMode[int]=0;text[QString]=;"
                             "textOffset[QPoint]=0 0;textAlignment[Alignment]=TopLeft;"
                             "textColor[QColor]=0xffd7d7d7;colorTL[QColor]=0xff000000;"
                             "colorBR[QColor]=0xffffffff;colorIntensity[int]=0;gradientAngle[int]=0;"
                             "prerender[bool]=0;"));
}

TEST(RenderDataText, NumberForms)
{
    struct Case
    {
        const char* value;
        int expected;
    };
    // Prefixes choose the base: 0x is hexadecimal, 0b binary and a leading 0 octal, so "010" is 8.
    // "08" is no octal number and is read as decimal 8. Reading stops at the first character that
    // does not fit, so "12abc" is 12 and "3 4" is 3.
    const Case cases[] = {
        {"12", 12},    {"-12", -12}, {"+7", 7},   {"010", 8},     {"0x10", 16}, {"0X1f", 31},
        {"0b101", 5},  {"0", 0},     {"08", 8},   {"  42", 42},   {"abc", 0},   {"", 0},
        {"-0x10", -16}, {"12abc", 12}, {"0x", 0}, {"\t 3 4", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // shadowBlur starts at 0, so the rows that expect 0 hold both when a 0 is stored and when
        // the field is left alone.
        const RenderData layer = parsed(QStringLiteral("shadowBlur[int]=") + QString::fromUtf8(c.value) + ";");
        EXPECT_EQ(layer.shadowBlur, c.expected);
    }
}

TEST(RenderDataText, EntriesAndValues)
{
    struct Case
    {
        const char* entries;
        const char* expectedWritten; // a fragment of toString afterwards
    };
    // Where the expected fragment shows a default, such as bumpLeft -1, the entry was skipped.
    // Points and sizes take the same number forms as plain integers: "0x10 010" becomes 16 and 8.
    const Case cases[] = {
        // The bracketed type is not checked against the key.
        {"drawIntensity[bool]=128;", "drawIntensity[int]=128;"},
        // White space around the key, in the brackets and before '='.
        {" bumpLeft [ int ] = 12;", "bumpLeft[int]=12;"},
        // Anything else between ']' and '=' skips the entry.
        {"bumpLeft[int]x=12;", "bumpLeft[int]=-1;"},
        {"bumpLeft=12;", "bumpLeft[int]=-1;"},
        // An entry without its ';' has no effect.
        {"bumpLeft[int]=3;bumpTop[int]=4", "bumpTop[int]=-1;"},
        {"bumpLeft[int]=3;bumpTop[int]=4;", "bumpTop[int]=4;"},
        // Escapes: |c is ';', || is '|', any other '|' stays.
        {"text[QString]=a|cb||c;", "text[QString]=a|cb||c;"},
        {"text[QString]=x|y|;", "text[QString]=x||y||;"},
        {"text[QString]= padded ;", "text[QString]= padded ;"},
        // Colours are opaque whatever the alpha byte says.
        {"textColor[QColor]=0x12345678;", "textColor[QColor]=0xff345678;"},
        {"textColor[QColor]=0x345678;", "textColor[QColor]=0xff345678;"},
        {"textColor[QColor]=grey;", "textColor[QColor]=0xff000000;"},
        // Names are exact and case-sensitive.
        {"pixmapAlignment[Alignment]=center;", "pixmapAlignment[Alignment]=TopLeft;"},
        {"pixmapAlignment[Alignment]=BottomRight;", "pixmapAlignment[Alignment]=BottomRight;"},
        {"drawMode[RenderMode]=Hardlight;", "drawMode[RenderMode]=Hardlight;"},
        {"drawMode[RenderMode]=hardlight;", "drawMode[RenderMode]=Normal;"},
        // A point with one number leaves y 0.
        {"pixmapOffset[QPoint]=7;", "pixmapOffset[QPoint]=7 0;"},
        {"bumpShrink[QSize]=0x10 010;", "bumpShrink[QSize]=16 8;"},
        // Unknown keys are skipped, the entries around them applied.
        {"bumpTop[int]=1;noSuchKey[int]=5;bumpBottom[int]=2;", "bumpTop[int]=1;bumpRight[int]=-1;bumpBottom[int]=2;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        const RenderData layer = parsed(QString::fromUtf8(c.entries));
        // The fragments run from the key to the closing ';', so a longer number cannot match by
        // its first digits. The last row spans three neighbouring fields to show that the unknown
        // key left bumpRight alone.
        EXPECT_TRUE(layer.toString().contains(QString::fromUtf8(c.expectedWritten))) << layer.toString().toStdString();
    }
}

TEST(RenderDataText, AlignmentOutsideTheNamesIsWrittenUnknownAndReadAsTopLeft)
{
    RenderData layer;
    // Set directly on the field, since the text form only knows alignments by name.
    layer.textAlignment = 11;
    const QString written = layer.toString();
    EXPECT_TRUE(written.contains(QStringLiteral("textAlignment[Alignment]=unknown;")));
    RenderData back;
    // Starting from 5 shows that "unknown" really stores 0; a skipped entry would leave the 5 in
    // place.
    back.textAlignment = 5;
    back.fromString(written, true);
    EXPECT_EQ(back.textAlignment, 0);
}

TEST(RenderDataText, RefusedHeadsChangeNothing)
{
    // Each text breaks the head in one way: no colon, another object name, lower case, no head at
    // all, a leading space. The match is exact from the first character on.
    const char* const heads[] = {
        "#OBJECT#RenderDatabumpLeft[int]=3;",
        "#OBJECT#OtherData:bumpLeft[int]=3;",
        "#object#RenderData:bumpLeft[int]=3;",
        "bumpLeft[int]=3;",
        " #OBJECT#RenderData:bumpLeft[int]=3;",
    };
    for (const char* text : heads) {
        SCOPED_TRACE(text);
        RenderData layer;
        EXPECT_EQ(layer.fromString(QString::fromUtf8(text), true), -1);
        EXPECT_EQ(layer.bumpLeft, -1);
    }
    // With false as second argument the entries are read without a head, so the same text that was
    // refused above is applied.
    RenderData plain;
    EXPECT_GT(plain.fromString(QStringLiteral("bumpLeft[int]=3;"), false), 0);
    EXPECT_EQ(plain.bumpLeft, 3);
}

TEST(RenderDataText, InfoAndCommands)
{
    RenderData layer;
    // The folder is stored with one closing slash: it is added to "/forms/main" and not doubled
    // for "/forms/other/". The unknown Colour entry does not stop the folder from being taken.
    layer.fromString(QStringLiteral("#INFO:FormFolder[QString]=/forms/main;"), true);
    EXPECT_EQ(layer.formFolder, QStringLiteral("/forms/main/"));
    layer.fromString(QStringLiteral("#INFO:FormFolder[QString]=/forms/other/;Colour[int]=3;"), true);
    EXPECT_EQ(layer.formFolder, QStringLiteral("/forms/other/"));

    // The cache must hold something first, otherwise a size of 0 after the command would prove
    // nothing. NOSUCH comes before CLEARCACHE to show that an unknown command does not end the
    // list.
    pixmapCache().insert(QStringLiteral("some/image.png")) = vxPixmap(solidImage(2, 2, Qt::red));
    ASSERT_NE(pixmapCache().find(QStringLiteral("some/image.png")), nullptr);
    layer.fromString(QStringLiteral("#COMMAND:NOSUCH;CLEARCACHE;"), true);
    EXPECT_EQ(pixmapCache().size(), 0u);
}

TEST(RenderDataText, PrerenderNeverWritesOutsideTheConfiguredFolder)
{
    // The plug-in is built without a pre-render folder: a form string that
    // names any folder and asks for PRERENDER writes nothing.
    ASSERT_TRUE(RenderData::prerenderRoot().isEmpty());
    // A real, existing folder, so a missing "prerendered" folder at the end cannot be put down to
    // a path that does not exist.
    QTemporaryDir dir;
    vxFrame frame(nullptr, "Mute8");
    frame.resize(20, 10);
    RenderData& layer = frame.layer(0);
    // The order matters: text and prerender flag, then the folder, then the command, so that the
    // layer already holds its settings when PRERENDER is handled.
    layer.fromString(QStringLiteral("#OBJECT#RenderData:text[QString]=M;prerender[bool]=1;"), true);
    layer.fromString(QStringLiteral("#INFO:FormFolder[QString]=") + dir.path() + ";", true);
    layer.fromString(QStringLiteral("#COMMAND:PRERENDER;"), true);
    EXPECT_FALSE(QDir(dir.path() + QStringLiteral("/prerendered")).exists());

    struct Case
    {
        const char* root;
        const char* folder;
        bool inside;
    };
    // Paths are compared after ".." is resolved and by whole folder names:
    // "/work/forms/../secrets" is "/work/secrets", and "/work/formsX" merely starts with the same
    // letters. An empty root or an empty folder is never inside.
    const Case cases[] = {
        {"/work/forms", "/work/forms/", true},
        {"/work/forms", "/work/forms/page1", true},
        {"/work/forms", "/work/forms/../secrets", false},
        {"/work/forms", "/work/formsX/page", false},
        {"/work/forms", "/etc", false},
        {"", "/work/forms", false},
        {"/work/forms", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(RenderData::folderInside(QString::fromUtf8(c.root), QString::fromUtf8(c.folder)), c.inside);
    }
}

// The first layer's file name carries no number; later ones count from one, so index 5 gives
// "prerendered6". The frame's name keeps files of different widgets apart.
TEST(RenderDataText, PrerenderNames)
{
    vxFrame mute(nullptr, "Mute8");
    vxFrame dynamics(nullptr, "Dynamics");
    EXPECT_EQ(mute.layer(0).prerenderName(), QStringLiteral("prerendered_Mute8.png"));
    EXPECT_EQ(dynamics.layer(5).prerenderName(), QStringLiteral("prerendered6_Dynamics.png"));
}
