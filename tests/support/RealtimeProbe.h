#pragma once
// Counts the heap allocations, frees and mutex locks made while a probe is
// open, on any thread. An executable that links zoka_test_realtime has the
// global operator new and delete replaced and pthread_mutex_lock interposed;
// everything else passes straight through. One probe at a time.
namespace testsupport {

class RealtimeProbe
{
public:
    // Starts counting from zero.
    RealtimeProbe();
    ~RealtimeProbe();
    RealtimeProbe(const RealtimeProbe&) = delete;
    RealtimeProbe& operator=(const RealtimeProbe&) = delete;

    // Stops counting; the counts stay readable.
    void stop();
    // Counts again, adding to what was counted.
    void resume();

    int allocations() const; // operator new and delete calls
    int locks() const;       // pthread_mutex_lock calls
};

} // namespace testsupport
