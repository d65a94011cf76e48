// Writes documents through SafeFile the ways tst_SafeFile.cpp needs, each run a fresh process so
// its signal dispositions are its own. At the point a test waits for, it prints "ready" and
// reads a line from standard input before it goes on.
//
//   write PATH MIB POINT      one document of MIB MiB; POINT: created, half, all, running
//                             (ready while still writing, waits once all is written)
//   threads PATH MIB COUNT    COUNT threads each writing PATH; ready once all have begun
//   churn FOLDER COUNT        COUNT threads each creating FOLDER/churnN.svg over and over, a few
//                             bytes each, committed or dropped in turn; ready once all have begun
//   batch FOLDER COUNT        COUNT documents FOLDER/batchN.svg written, ready, committed together
//   groups FOLDER COUNT FDS   as batch, under an open-file limit of FDS, in BatchCommitLimit() groups
//   keep SIGNAL ignore|handle PATH   the signal ignored or handled by the program itself, then
//                             raised in the middle of a write that must still succeed
//   fsize PATH BYTES LIMIT    a write of BYTES under a file size limit of LIMIT: prints the failure
//   fsize-batch FOLDER LIMIT  a.svg, b.svg (too big for LIMIT), c.svg: the ones written committed together
#include "Failure.h"
#include "SafeFile.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t MiB = 1 << 20;

const std::string& Chunk()
{
    static const std::string chunk(MiB, 'x');
    return chunk;
}

void Ready()
{
    std::cout << "ready" << std::endl;
}

void WaitForGo()
{
    std::string line;
    std::getline(std::cin, line);
}

void Print(const FileFailure& failure)
{
    std::cout << "kind " << int(failure.WhatFailed()) << "\nerrno " << failure.SystemError() << "\npath "
              << failure.Path() << "\nmessage " << failure.what() << std::endl;
}

void WriteOne(const std::string& path, int mib, const std::string& point)
{
    SafeFile file(path);
    if (point == "created") {
        Ready();
        WaitForGo();
    }
    for (int i = 0; i < mib; ++i) {
        if (i == mib / 2 && point == "half") {
            Ready();
            WaitForGo();
        }
        if (i == 4 && point == "running")
            Ready();
        file.Write(Chunk().data(), Chunk().size());
    }
    if (point == "all")
        Ready();
    if (point == "all" || point == "running")
        WaitForGo();
    file.Commit();
    std::cout << "committed" << std::endl;
}

void WriteInThreads(const std::string& path, int mib, int count)
{
    std::atomic<int> begun{0};
    for (int t = 0; t < count; ++t) {
        std::thread([&] {
            SafeFile file(path);
            for (int i = 0; i < mib; ++i) {
                file.Write(Chunk().data(), Chunk().size());
                if (i == 0)
                    ++begun;
            }
            for (;;)
                pause();
        }).detach();
    }
    while (begun < count)
        usleep(1000);
    Ready();
    WaitForGo();
}

// Commits `files` together and prints how many failed.
void CommitAndCount(std::vector<std::unique_ptr<SafeFile>>& files, int& failed)
{
    std::vector<SafeFile*> group;
    for (auto& file : files)
        group.push_back(file.get());
    for (const std::exception_ptr& failure : CommitTogether(group))
        failed += failure != nullptr;
    files.clear();
}

void WriteBatch(const std::string& folder, int count, bool pauseBeforeCommit)
{
    const std::string document(64 << 10, 'b');
    const std::size_t limit = BatchCommitLimit();
    std::vector<std::unique_ptr<SafeFile>> files;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        files.push_back(std::make_unique<SafeFile>(folder + "/batch" + std::to_string(i) + ".svg"));
        files.back()->Write(document.data(), document.size());
        if (pauseBeforeCommit && i == count - 1) {
            Ready();
            WaitForGo();
        }
        if (files.size() == limit)
            CommitAndCount(files, failed);
    }
    CommitAndCount(files, failed);
    std::cout << "limit " << limit << "\nfailed " << failed << std::endl;
}

std::atomic<bool> Handled{false};

void KeepSignal(int signal, const std::string& how, const std::string& path)
{
    if (how == "ignore")
        std::signal(signal, SIG_IGN);
    else
        std::signal(signal, [](int) { Handled = true; });
    SafeFile file(path);
    for (int i = 0; i < 8; ++i) {
        if (i == 4)
            raise(signal);
        file.Write(Chunk().data(), Chunk().size());
    }
    file.Commit();
    std::cout << "committed" << (Handled ? " handled" : "") << std::endl;
}

void LimitFileSize(rlim_t limit)
{
    const rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
}

void WriteOverLimit(const std::string& path, std::size_t bytes, rlim_t limit)
{
    LimitFileSize(limit);
    try {
        const std::string data(bytes, 'z');
        SaveBytesFile(data.data(), data.size(), path);
        std::cout << "no failure" << std::endl;
    } catch (const FileFailure& failure) {
        Print(failure);
    }
}

void BatchWithOneTooBig(const std::string& folder, rlim_t limit)
{
    LimitFileSize(limit);
    std::vector<std::unique_ptr<SafeFile>> written;
    for (const char* name : {"a.svg", "b.svg", "c.svg"}) {
        const std::string data(name[0] == 'b' ? 2 * limit : limit / 2, name[0]);
        try {
            auto file = std::make_unique<SafeFile>(folder + "/" + name);
            file->Write(data.data(), data.size());
            written.push_back(std::move(file));
        } catch (const FileFailure& failure) {
            Print(failure);
        }
    }
    int failed = 0;
    CommitAndCount(written, failed);
    std::cout << "failed " << failed << std::endl;
}

// Temporaries created as fast as the threads can: a signal then lands at every moment of creating one.
[[noreturn]] void Churn(const std::string& folder, int count)
{
    std::atomic<int> begun{0};
    for (int t = 0; t < count; ++t) {
        std::thread([&, t] {
            const std::string path = folder + "/churn" + std::to_string(t) + ".svg";
            for (std::uint64_t i = 0;; ++i) {
                // Once a signal's handler has removed this thread's temporary, its commit fails:
                // the process is ending then, and must end by that signal.
                try {
                    SafeFile file(path);
                    if (i == 0)
                        ++begun;
                    file.Write("<svg/>", 6);
                    if (i % 2 == 0)
                        file.Commit();
                } catch (const Failure&) {
                }
            }
        }).detach();
    }
    while (begun.load() < count)
        std::this_thread::yield();
    Ready();
    for (;;)
        pause();
}

} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // SIGQUIT would leave a core file in the test's folder.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    auto number = [&](std::size_t i) { return std::atoi(args.at(i).c_str()); };
    try {
        const std::string& mode = args.at(0);
        if (mode == "write")
            WriteOne(args.at(1), number(2), args.at(3));
        else if (mode == "threads")
            WriteInThreads(args.at(1), number(2), number(3));
        else if (mode == "churn")
            Churn(args.at(1), number(2));
        else if (mode == "batch")
            WriteBatch(args.at(1), number(2), true);
        else if (mode == "groups") {
            const rlimit files{rlim_t(number(3)), rlim_t(number(3))};
            setrlimit(RLIMIT_NOFILE, &files);
            WriteBatch(args.at(1), number(2), false);
        } else if (mode == "keep")
            KeepSignal(number(1), args.at(2), args.at(3));
        else if (mode == "fsize")
            WriteOverLimit(args.at(1), std::size_t(number(2)), rlim_t(number(3)));
        else if (mode == "fsize-batch")
            BatchWithOneTooBig(args.at(1), rlim_t(number(2)));
        else
            return 2;
    } catch (const std::exception& failure) {
        std::cout << "failure " << failure.what() << std::endl;
        return 1;
    }
    return 0;
}
