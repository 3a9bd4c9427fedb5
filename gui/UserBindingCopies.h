#pragma once
// Two copies of a table that one writer thread republishes and any thread
// may read without a lock. The writer always overwrites the copy that is not
// current, and first waits until no reader is left in it; a reader counts
// itself into the current copy and checks that it is still current, so it
// never reads a copy while it is being written. Readers never wait and never
// allocate; the writer may sleep for a reader to finish.
//
// Whatever a table held stays reachable until both copies were rewritten
// without it (two publishes); only then may the writer free it.
#include <atomic>
#include <chrono>
#include <thread>

template <class Table>
class UserBindingCopies
{
public:
    class Reader
    {
    public:
        explicit Reader(const UserBindingCopies& copies) : m_copies(copies)
        {
            for (;;) {
                const int current = copies.m_current.load(std::memory_order_seq_cst);
                copies.m_readers[current].fetch_add(1, std::memory_order_seq_cst);
                if (copies.m_current.load(std::memory_order_seq_cst) == current) {
                    m_pinned = current;
                    return;
                }
                // The writer switched copies meanwhile: the one counted into
                // may be written any moment.
                copies.m_readers[current].fetch_sub(1, std::memory_order_release);
            }
        }
        ~Reader() { m_copies.m_readers[m_pinned].fetch_sub(1, std::memory_order_release); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        const Table& table() const { return m_copies.m_tables[m_pinned]; }

    private:
        const UserBindingCopies& m_copies;
        int m_pinned = 0;
    };

    // Writer thread only.
    void publish(const Table& table)
    {
        const int target = 1 - m_current.load(std::memory_order_relaxed);
        while (m_readers[target].load(std::memory_order_seq_cst) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_tables[target] = table;
        m_current.store(target, std::memory_order_seq_cst);
        ++m_publishCount;
    }

    // Writer thread only: how often a table was published.
    unsigned publishCount() const { return m_publishCount; }

    // Writer thread only: the table readers now get.
    const Table& current() const { return m_tables[m_current.load(std::memory_order_relaxed)]; }

private:
    Table m_tables[2];
    std::atomic<int> m_current{1};
    mutable std::atomic<int> m_readers[2] = {};
    unsigned m_publishCount = 0;
};
