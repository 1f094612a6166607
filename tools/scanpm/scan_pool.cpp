// The threads of one scan and the order of its results (see scan_pool.h).
#include "tools/scanpm/scan_pool.h"

#include <sys/resource.h>

#include <algorithm>

#include "tools/scanpm/stop_signal.h"

namespace scanpm {

namespace {

// How far the walk may run ahead of the results taken back, in files.
constexpr uint64_t kWindow = 4096;
// The most entries the walk gathers before it hands them over while no scan thread waits.
constexpr size_t kBatch = 64;

// The folders the entries in flight may hold open: half of what the process may open, so a tree
// of many small folders cannot run the scan out of handles.
long folderCap() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) {
        return 4096;
    }
    return std::max<long>(kMaxDepth + 32, static_cast<long>(rl.rlim_cur / 2));
}

}  // namespace

ScanPool::ScanPool(std::filesystem::path start, std::string startDos, const TreeOptions& tree,
                   unsigned threads, ScanEntry scan)
    : start_(std::move(start)),
      startDos_(std::move(startDos)),
      tree_(tree),
      threadCount_(threads),
      scan_(std::move(scan)),
      folderCap_(folderCap()) {}

void ScanPool::start() {
    // Ctrl-C reaches the main thread, which stops the others.
    const SignalsBlocked blocked;
    running_ = threadCount_ + 1;
    threads_.emplace_back([this] { walk(); });
    for (unsigned i = 0; i < threadCount_; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

void ScanPool::walk() {
    // The entries go to the queue in batches while every scan thread is busy, so the walk does
    // not contend for the lock once per file with the threads it feeds; a thread that waits gets
    // the next entry at once.
    std::vector<TreeEntry> batch;
    const auto hand = [&] {
        std::unique_lock<std::mutex> lock(m_);
        // Held folders are given back as results are taken; when none is in flight, only the
        // walk's own (at most one per level) are open, so the walk always goes on.
        while (!stop_ && !(produced_ - taken_ < kWindow &&
                           (heldFolders() < folderCap_ || produced_ == taken_))) {
            spaceFree_.wait_for(lock, std::chrono::milliseconds(10));
        }
        if (stop_) {
            batch.clear();
            return;
        }
        for (auto& e : batch) {
            jobs_.push(Job{produced_++, std::move(e)});
        }
        if (batch.size() == 1) {
            jobReady_.notify_one();
        } else {
            jobReady_.notify_all();
        }
        batch.clear();
    };
    const unsigned long matched = walkTree(
        start_, startDos_, tree_,
        [&](TreeEntry&& e) {
            batch.push_back(std::move(e));
            if (batch.size() >= kBatch || waiting_.load(std::memory_order_relaxed) > 0) {
                hand();
            }
        },
        stop_);
    if (!batch.empty()) {
        hand();
    }
    std::lock_guard<std::mutex> lock(m_);
    nothingMatched_ = !tree_.pattern.empty() && matched == 0 && !stop_;
    walkDone_ = true;
    --running_;
    jobReady_.notify_all();
    resultReady_.notify_all();
    threadDone_.notify_all();
}

void ScanPool::work() {
    std::unique_lock<std::mutex> lock(m_);
    while (true) {
        if (jobs_.empty() && !walkDone_ && !stop_) {
            waiting_.fetch_add(1, std::memory_order_relaxed);
            jobReady_.wait(lock, [&] { return !jobs_.empty() || walkDone_ || stop_; });
            waiting_.fetch_sub(1, std::memory_order_relaxed);
        }
        if (stop_ || jobs_.empty()) {
            break;
        }
        // Moved out before the pop: the order looks only at the size and the number, which a
        // move leaves as they are.
        Job job = std::move(const_cast<Job&>(jobs_.top()));
        jobs_.pop();
        if (job.entry.kind == TreeEntry::Kind::File) {
            current_ = job.entry.dos;
        }
        lock.unlock();
        EntryResult r = scan_(job.entry, stop_);
        lock.lock();
        results_.emplace(job.seq, Scanned{std::move(job.entry), std::move(r)});
        // Results are taken back in the walk's order: only the one next in it wakes the taker.
        if (job.seq == taken_) {
            resultReady_.notify_one();
        }
    }
    --running_;
    threadDone_.notify_all();
}

ScanPool::Progress ScanPool::next(std::chrono::milliseconds wait,
                                  const std::function<bool()>& interrupted,
                                  std::vector<Scanned>& ready) {
    std::unique_lock<std::mutex> lock(m_);
    resultReady_.wait_for(lock, wait, [&] {
        return results_.count(taken_) != 0 || interrupted() || (walkDone_ && taken_ == produced_);
    });
    const size_t before = ready.size();
    for (auto it = results_.find(taken_); it != results_.end(); it = results_.find(taken_)) {
        ready.push_back(std::move(it->second));
        results_.erase(it);
        ++taken_;
    }
    if (ready.size() != before) {
        spaceFree_.notify_one();
    }
    return Progress{walkDone_ && taken_ == produced_, current_};
}

std::vector<Scanned> ScanPool::stop() {
    std::map<uint64_t, Scanned> finished;
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
        finished.swap(results_);
    }
    std::vector<Scanned> inOrder;
    inOrder.reserve(finished.size());
    for (auto& [seq, item] : finished) {
        inOrder.push_back(std::move(item));
    }
    return inOrder;
}

bool ScanPool::finish(std::chrono::milliseconds grace) {
    bool left = false;
    {
        std::unique_lock<std::mutex> lock(m_);
        stop_ = true;
        jobReady_.notify_all();
        spaceFree_.notify_all();
        left = !threadDone_.wait_for(lock, grace, [&] { return running_ == 0; });
    }
    for (auto& t : threads_) {
        if (left) {
            t.detach();
        } else {
            t.join();
        }
    }
    threads_.clear();
    return left;
}

bool ScanPool::nothingMatched() {
    std::lock_guard<std::mutex> lock(m_);
    return nothingMatched_;
}

}  // namespace scanpm
