// The polyphonic phrase sequencer rendered by the tool: a held trigger key
// plays the initial phrase on the drum module after it, and the events
// listing shows the sequencer's notes where the host's tempo puts them.
#include "PatchRenderSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

class PatchRenderPolyPhrase : public ::testing::Test
{
protected:
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    QTemporaryDir dir;
};

TEST_F(PatchRenderPolyPhrase, AHeldTriggerKeyPlaysTheInitialPhraseInTime)
{
    ASSERT_TRUE(dir.isValid());
    using patchrender_test::writeBytes;
    ASSERT_TRUE(writeBytes(QString::fromStdString(file("seq.xml")),
                           "<T8Patch Version=\"1.0\"><T8Part Type=\"PolyPhraseSeq\" Name=\"Seq\" Children=\"1\"/>"
                           "<T8Part Type=\"DrumModule\" Name=\"Drums\"/></T8Patch>"));
    // Key 36 held from the start to beyond the end.
    const std::string track = std::string("\x00\x90\x24\x64", 4) + std::string("\x83\xE1\x00\x80\x24\x00", 6)
                              + std::string("\x00\xFF\x2F\x00", 4);
    ASSERT_TRUE(writeBytes(QString::fromStdString(file("key.mid")), patchrender_test::midiFileOf(track)));
    std::vector<std::string> all = {"patchrender", file("seq.xml"), "--out", file("out.wav"), "--midi",
                                    file("key.mid"), "--rate", "44100", "--tempo", "120", "--seconds", "4",
                                    "--events", file("events.txt")};
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    ASSERT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);

    QFile events(QString::fromStdString(file("events.txt")));
    ASSERT_TRUE(events.open(QIODevice::ReadOnly));
    std::istringstream lines(events.readAll().toStdString());
    std::string line;
    std::vector<std::tuple<long long, int, int>> notes;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        long long sample = -1;
        std::string part, what;
        words >> sample >> part >> what;
        if (part != "Seq" || what != "note")
            continue;
        int key = -1, velocity = -1;
        words >> key >> velocity;
        notes.emplace_back(sample, key, velocity);
    }
    ASSERT_EQ(notes.size(), 8u);
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(notes[size_t(n)], std::make_tuple(22050LL * n, 48 + 3 * n, 88)) << n;
}

} // namespace
