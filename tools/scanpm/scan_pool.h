// The threads of one scan and the order of its results. One thread walks the tree and queues its
// entries; the scan threads take the largest waiting file first (so that no large file is left to
// the end to be scanned alone while the others idle); the main thread takes the results back in
// the walk's order, the order of the DOS paths, whatever order they were finished in.
//
// The walk runs at most a window of files ahead of the results taken back, which bounds the
// memory of a scan that waits on one large file, and the entries in flight hold at most half the
// handles the process may open. A stop starts no further file; threads still inside the engine
// are given a short grace to finish, and one that outlives it keeps using the pool.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "tools/scanpm/entry_scanner.h"
#include "tools/scanpm/tree.h"

namespace scanpm {

struct Scanned {
    TreeEntry entry;
    EntryResult result;
};

class ScanPool {
  public:
    using ScanEntry = std::function<EntryResult(const TreeEntry&, const std::atomic<bool>& stop)>;

    // The walk from `start` (its DOS path `startDos`) with `tree`, scanned by `threads` threads
    // calling `scan`.
    ScanPool(std::filesystem::path start, std::string startDos, const TreeOptions& tree,
             unsigned threads, ScanEntry scan);

    // Starts the walk and the scan threads; they take no signals.
    void start();

    struct Progress {
        bool done = false;    // every entry of the walk has been taken back
        std::string current;  // the DOS path of the file last started
    };
    // Waits up to `wait`, or until `interrupted` holds when it wakes, for the result next in
    // path order; appends it and every one that follows it without a gap to `ready`.
    Progress next(std::chrono::milliseconds wait, const std::function<bool()>& interrupted,
                  std::vector<Scanned>& ready);

    // Starts no further entry; gives back the results finished but not yet taken, in path order.
    std::vector<Scanned> stop();

    // Stops and ends the threads. True when one is still busy after `grace`: it is left running,
    // and the pool must then outlive the process.
    bool finish(std::chrono::milliseconds grace);

    // A wildcard was given and no file's name matched it (known once the walk has ended).
    bool nothingMatched();

  private:
    struct Job {
        uint64_t seq = 0;
        TreeEntry entry;
    };
    struct LargerFirst {
        bool operator()(const Job& a, const Job& b) const {
            return a.entry.size != b.entry.size ? a.entry.size < b.entry.size : a.seq > b.seq;
        }
    };

    void walk();
    void work();

    const std::filesystem::path start_;
    const std::string startDos_;
    const TreeOptions& tree_;
    const unsigned threadCount_;
    const ScanEntry scan_;
    const long folderCap_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;

    std::mutex m_;
    std::condition_variable jobReady_, resultReady_, spaceFree_, threadDone_;
    std::priority_queue<Job, std::vector<Job>, LargerFirst> jobs_;
    std::map<uint64_t, Scanned> results_;
    uint64_t produced_ = 0;
    uint64_t taken_ = 0;
    bool walkDone_ = false;
    bool nothingMatched_ = false;
    unsigned running_ = 0;              // threads not yet finished
    std::atomic<unsigned> waiting_{0};  // scan threads waiting for an entry
    std::string current_;               // the file last started
};

}  // namespace scanpm
