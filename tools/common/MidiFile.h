#pragma once
// Reads the channel messages of a Standard MIDI File (formats 0 and 1,
// tracks merged) with their times in quarter notes. Every length and
// running status is checked; a malformed file is refused.
#include <string>
#include <vector>

struct MidiMessage
{
    double quarterNotes;
    unsigned char bytes[3];
};

// False with `error` set when the file cannot be read or is malformed.
bool readMidiFile(const std::string& path, std::vector<MidiMessage>& messages, std::string& error);

// Without a MIDI file a render holds the current pattern's key for its whole
// length, as a drum machine plays its pattern: a new instance's current
// pattern is the first, on key 60. Says so on standard output.
void holdCurrentPattern(std::vector<MidiMessage>& messages);
