// The core's Windows twins on real files: file input and its sharing, full paths, the
// system's error texts, the safe writer, the memory budget and the process facts.
#include "Check.h"
#include "Failure.h"
#include "FileInput.h"
#include "MemoryBudget.h"
#include "Paths.h"
#include "PathsWindows.h"
#include "Process.h"
#include "SafeFile.h"
#include "SystemError.h"
#include "WindowsFiles.h"

#include <atomic>
#include <thread>

namespace {

const std::string Chinese = "\xe5\x9b\xbe\xe7\x89\x87"; // 图片

std::string OpenMessage(const std::string& path, DWORD error)
{
    return "Cannot open file \"" + FullPath(path) + "\". " + SystemErrorText(int(error));
}

std::string CreateMessage(const std::string& path, DWORD error)
{
    return "Cannot create file \"" + FullPath(path) + "\". " + SystemErrorText(int(error));
}

void ReadsWholeFileWithChineseName()
{
    TempFolder dir;
    const std::string path = dir.File(Chinese + ".png");
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251);
    CHECK(WriteBytes(path, bytes));
    CHECK(ReadWholeFile(path) == bytes);
    const FileInput in(path);
    CHECK_EQUAL(in.Size(), std::uint64_t(bytes.size()));
    CHECK(in.IsRegular());
    char tail[10];
    in.ReadAt(tail, sizeof tail, bytes.size() - sizeof tail);
    CHECK(std::string(tail, sizeof tail) == bytes.substr(bytes.size() - sizeof tail));
    CHECK_EQUAL(MessageOf([&] { in.ReadAt(tail, sizeof tail, bytes.size() - 5); }), "Stream read error");
    CHECK(WriteBytes(dir.File("empty"), ""));
    CHECK_EQUAL(ReadWholeFile(dir.File("empty")), "");
}

void OpenRefused()
{
    TempFolder dir;
    CHECK_EQUAL(MessageOf([&] { ReadWholeFile(dir.File("missing.png")); }),
                OpenMessage(dir.File("missing.png"), ERROR_FILE_NOT_FOUND));
    CHECK_EQUAL(MessageOf([&] { ReadWholeFile(dir.File("no folder\\a.png")); }),
                OpenMessage(dir.File("no folder\\a.png"), ERROR_PATH_NOT_FOUND));
    // A folder, and devices that would wait for input, are refused.
    CHECK_EQUAL(MessageOf([&] { ReadWholeFile(dir.Path()); }), OpenMessage(dir.Path(), ERROR_ACCESS_DENIED));
    CHECK(MessageOf([&] { ReadWholeFile("NUL"); }).starts_with("Cannot open file "));
    try {
        FileInput in(dir.File("missing.png"));
        CHECK(false);
    } catch (const FileFailure& failure) {
        CHECK(failure.WhatFailed() == FileFailure::Kind::CannotOpen);
        CHECK_EQUAL(failure.SystemError(), int(ERROR_FILE_NOT_FOUND));
        CHECK_EQUAL(failure.Path(), dir.File("missing.png"));
    }
}

// While a file is being read others may read it too, but not write it; a file that another
// process holds open for writing cannot be read.
void SharingWithOtherProcesses()
{
    TempFolder dir;
    const std::string path = dir.File("shared.png");
    CHECK(WriteBytes(path, "PNG bytes"));
    {
        const FileInput in(path);
        const HANDLE reader = CreateFileW(Utf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        CHECK(reader != INVALID_HANDLE_VALUE);
        CloseHandle(reader);
        const HANDLE writer = CreateFileW(Utf16(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        CHECK(writer == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION);
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
    }
    Child holder(L"hold-for-writing " + Utf16(path));
    CHECK(holder.Ready());
    CHECK_EQUAL(MessageOf([&] { ReadWholeFile(path); }), OpenMessage(path, ERROR_SHARING_VIOLATION));
    holder.End();
    CHECK_EQUAL(ReadWholeFile(path), "PNG bytes");
}

void FullPaths()
{
    const std::string here = CurrentFolder();
    const std::string folder = here.back() == '\\' ? here : here + "\\";
    CHECK_EQUAL(FullPath("a.png"), folder + "a.png");
    CHECK_EQUAL(FullPath("sub/../b.png"), folder + "b.png");
    CHECK_EQUAL(FullPath("sub\\" + Chinese + ".png"), folder + "sub\\" + Chinese + ".png");
    CHECK_EQUAL(FullPath("C:\\pics\\.\\x\\..\\a.png"), "C:\\pics\\a.png");
    CHECK_EQUAL(FullPath("C:/pics/a.png"), "C:\\pics\\a.png");
    CHECK_EQUAL(FullPath("\\\\server\\share\\a.png"), "\\\\server\\share\\a.png");
    const std::string deep = "C:\\" + std::string(300, 'd') + "\\a.png"; // longer than MAX_PATH
    CHECK_EQUAL(FullPath(deep), deep);
}

void ErrorTexts()
{
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
        const std::string text = SystemErrorText(int(code));
        CHECK(!text.empty());
        CHECK(text.back() != '.' && static_cast<unsigned char>(text.back()) > 32);
        CHECK(text.find('\r') == std::string::npos && text.find('\n') == std::string::npos);
    }
    CHECK(SystemErrorText(ERROR_FILE_NOT_FOUND) != SystemErrorText(ERROR_ACCESS_DENIED));
    CHECK_EQUAL(SystemErrorText(0x7654321), "Unknown error 124076833");
}

void SafeFileWritesAndReplaces()
{
    TempFolder dir;
    const std::string path = dir.File(Chinese + ".png_.svg");
    SaveBytesFile("first, longer content", 21, path);
    CHECK_EQUAL(ReadBytes(path), "first, longer content");
    SaveBytesFile("second", 6, path);
    CHECK_EQUAL(ReadBytes(path), "second");
    SaveBytesFile("", 0, path);
    CHECK_EQUAL(ReadBytes(path), "");
    CHECK_EQUAL(Entries(dir.Path()), std::vector<std::string>{Chinese + ".png_.svg"});

    // Relative to the current folder, as the window's path field may hold it.
    SetCurrentDirectoryW(Utf16(dir.Path()).c_str());
    SaveBytesFile("relative", 8, "rel.svg");
    CHECK_EQUAL(ReadBytes(dir.File("rel.svg")), "relative");
    SetCurrentDirectoryW(L"C:\\");

    // Not committed: the temporary file goes, the document stays as it was.
    {
        SafeFile file(path);
        file.Write("abandoned", 9);
        CHECK_EQUAL(Entries(dir.Path()).size(), std::size_t(3));
    }
    CHECK_EQUAL(ReadBytes(path), "");
    CHECK_EQUAL(Entries(dir.Path()), (std::vector<std::string>{"rel.svg", Chinese + ".png_.svg"}));
}

void SafeFileRefused()
{
    TempFolder dir;
    const std::string readOnly = dir.File("read-only.svg");
    CHECK(WriteBytes(readOnly, "kept"));
    CHECK(SetFileAttributesW(Utf16(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
    CHECK_EQUAL(MessageOf([&] { SaveBytesFile("new", 3, readOnly); }), CreateMessage(readOnly, ERROR_ACCESS_DENIED));
    CHECK_EQUAL(ReadBytes(readOnly), "kept");

    const std::string missingFolder = dir.File("no folder\\a.svg");
    CHECK_EQUAL(MessageOf([&] { SaveBytesFile("new", 3, missingFolder); }),
                CreateMessage(missingFolder, ERROR_PATH_NOT_FOUND));
    CHECK_EQUAL(MessageOf([&] { SaveBytesFile("new", 3, dir.Path()); }), CreateMessage(dir.Path(), ERROR_ACCESS_DENIED));

    // A document that another program has open cannot be replaced, as it could not be created in place.
    const std::string held = dir.File("held.svg");
    CHECK(WriteBytes(held, "in use"));
    {
        Child holder(L"hold-for-reading " + Utf16(held));
        CHECK(holder.Ready());
        CHECK_EQUAL(MessageOf([&] { SaveBytesFile("new", 3, held); }), CreateMessage(held, ERROR_SHARING_VIOLATION));
    }
    CHECK_EQUAL(ReadBytes(held), "in use");
    try {
        SafeFile file(readOnly);
        CHECK(false);
    } catch (const FileFailure& failure) {
        CHECK(failure.WhatFailed() == FileFailure::Kind::CannotCreate);
        CHECK_EQUAL(failure.SystemError(), int(ERROR_ACCESS_DENIED));
    }
    CHECK_EQUAL(Entries(dir.Path()), (std::vector<std::string>{"held.svg", "read-only.svg"}));
}

// Given the file it is made from, a document at that very file (named another way) is refused
// and the source stays; a path beyond the classic 260 characters is read and written whole.
void SafeFileSourceAndLongPaths()
{
    TempFolder dir;
    const std::string source = dir.File("source.png");
    CHECK(WriteBytes(source, "the source"));
    {
        const FileInput in(source);
        const std::string sameFile = dir.File(".\\SOURCE.PNG");
        std::string expected = "Cannot create file \"";
        expected += FullPath(sameFile) + "\". " + IsItsOwnSource;
        CHECK_EQUAL(MessageOf([&] { SafeFile file(sameFile, &in); }), expected);
    }
    CHECK_EQUAL(ReadBytes(source), "the source");

    std::string deep = dir.Path();
    for (int i = 0; i < 3; ++i) {
        deep += "\\" + std::string(100, char('a' + i));
        CHECK(CreateDirectoryW(LongPath(Utf16(deep)).c_str(), nullptr));
    }
    const std::string document = deep + "\\" + Chinese + ".svg";
    CHECK(document.size() > 320);
    SaveBytesFile("long", 4, document);
    CHECK_EQUAL(ReadWholeFile(document), "long");
    SaveBytesFile("longer", 6, document);
    CHECK_EQUAL(ReadWholeFile(document), "longer");
    CHECK(DeleteFileW(LongPath(Utf16(document)).c_str()));
    for (int i = 0; i < 3; ++i) {
        CHECK(RemoveDirectoryW(LongPath(Utf16(deep)).c_str()));
        deep.erase(deep.rfind('\\'));
    }
}

// Committed together: each document that can be replaced is, with all of its bytes; one that
// another program holds open keeps its earlier content, fails alone, and leaves no temporary.
void SafeFilesCommittedTogether()
{
    TempFolder dir;
    const std::string replaced = dir.File("replaced.svg");
    const std::string created = dir.File(Chinese + ".svg");
    const std::string held = dir.File("held.svg");
    CHECK(WriteBytes(replaced, "earlier"));
    CHECK(WriteBytes(held, "in use"));
    SafeFile first(replaced), second(created), third(held);
    first.Write("first", 5);
    second.Write("second", 6);
    third.Write("third", 5);
    Child holder(L"hold-for-reading " + Utf16(held));
    CHECK(holder.Ready());
    const std::vector<std::exception_ptr> failures = CommitTogether({&first, &second, &third});
    CHECK_EQUAL(failures.size(), std::size_t(3));
    CHECK(failures[0] == nullptr);
    CHECK(failures[1] == nullptr);
    try {
        if (failures[2])
            std::rethrow_exception(failures[2]);
        CHECK(false);
    } catch (const FileFailure& failure) {
        CHECK(failure.WhatFailed() == FileFailure::Kind::CannotCreate);
        CHECK_EQUAL(std::string(failure.what()), CreateMessage(held, ERROR_SHARING_VIOLATION));
    }
    holder.End();
    CHECK_EQUAL(ReadBytes(replaced), "first");
    CHECK_EQUAL(ReadBytes(created), "second");
    CHECK_EQUAL(ReadBytes(held), "in use");
    CHECK_EQUAL(Entries(dir.Path()), (std::vector<std::string>{"held.svg", "replaced.svg", Chinese + ".svg"}));
    CHECK(BatchCommitLimit() >= 1 && BatchCommitLimit() <= 512);
}

// However the writing process ends before the commit, killed or by a console event, its
// temporary file does not stay behind and the document is unchanged.
void SafeFileTemporaryGoesWithProcess()
{
    TempFolder dir;
    const std::string path = dir.File("doc.svg");
    CHECK(WriteBytes(path, "earlier"));
    {
        Child writer(L"write-and-wait " + Utf16(path));
        CHECK(writer.Ready());
        CHECK_EQUAL(Entries(dir.Path()).size(), std::size_t(2));
        writer.End();
    }
    CHECK_EQUAL(Entries(dir.Path()), std::vector<std::string>{"doc.svg"});
    CHECK_EQUAL(ReadBytes(path), "earlier");

    // Ctrl+Break reaches a process group of its own; Ctrl+C may be disabled there.
    Child writer(L"write-and-wait " + Utf16(path), CREATE_NEW_PROCESS_GROUP);
    CHECK(writer.Ready());
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, writer.Id()) || !writer.Ended(10000)) {
        std::printf("skipped: no console here to deliver Ctrl+Break\n");
        return;
    }
    CHECK_EQUAL(Entries(dir.Path()), std::vector<std::string>{"doc.svg"});
    CHECK_EQUAL(ReadBytes(path), "earlier");
}

// `drive` is a folder on a drive with little room, made for this test; without it the full
// disk cannot be had and the case is skipped.
void FullDisk(const char* drive)
{
    if (drive == nullptr) {
        std::printf("skipped: full disk (no small drive given; the Linux driver mounts one where it may)\n");
        return;
    }
    const std::string path = std::string(drive) + "\\full.svg";
    CHECK(WriteBytes(path, "earlier"));
    const std::string big(4 << 20, 'x');
    CHECK_EQUAL(MessageOf([&] { SaveBytesFile(big.data(), big.size(), path); }), "Stream write error");
    try {
        SaveBytesFile(big.data(), big.size(), path);
    } catch (const FileFailure& failure) {
        CHECK(failure.WhatFailed() == FileFailure::Kind::WriteError);
        CHECK_EQUAL(failure.SystemError(), int(ERROR_DISK_FULL));
    }
    CHECK_EQUAL(ReadBytes(path), "earlier");
    CHECK_EQUAL(Entries(drive), std::vector<std::string>{"full.svg"});
}

void ProcessFacts()
{
    CHECK(UsableCoreCount() >= 1);
    CHECK(!RunningAsRoot());
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    CHECK(GlobalMemoryStatusEx(&status));
    CHECK(MemoryBudgetBytes() > 0);
    CHECK(MemoryBudgetBytes() <= status.ullTotalPhys / 2);
}

// Wine's GlobalMemoryStatusEx tells calls made at the same moment from several threads that
// there is no memory at all. Pictures decoded in parallel from the start of a run must still
// get their shares: the budget is asked once per process, and a 0 is never taken for it.
void BudgetAtParallelStart()
{
    for (int run = 0; run < 5; ++run) {
        Child reserving(L"reserve-at-once");
        CHECK(reserving.Ready());
    }
}

// The child's parts: argv[1] is the event to signal, argv[2] the part, argv[3] the file.
int ChildPart(int argc, wchar_t** argv)
{
    const std::wstring part = argc > 2 ? argv[2] : L"";
    const std::wstring path = argc > 3 ? argv[3] : L"";
    if (part == L"hold-for-writing" || part == L"hold-for-reading") {
        const DWORD access = part == L"hold-for-writing" ? GENERIC_WRITE : GENERIC_READ;
        const HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 3;
        SignalReadyAndWait(argv[1]);
    }
    if (part == L"reserve-at-once") {
        // The process's first shares of the budget, all asked for together.
        std::atomic<bool> go{false};
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                while (!go) {
                }
                try {
                    const MemoryReservation share(std::size_t(1) << 20);
                } catch (const OutOfMemory&) {
                    ++refused;
                }
            });
        go = true;
        for (auto& thread : threads)
            thread.join();
        if (refused == 0)
            SignalReadyAndWait(argv[1]);
        return 1;
    }
    if (part == L"write-and-wait") {
        SafeFile file(Utf8(path));
        file.Write("half a document", 15);
        SignalReadyAndWait(argv[1]);
    }
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc > 2 && std::wstring(argv[1]).starts_with(L"QuorviaTestReady"))
        return ChildPart(argc, argv);
    const std::string drive = argc > 1 ? Utf8(argv[1]) : std::string();
    Run(ReadsWholeFileWithChineseName);
    Run(OpenRefused);
    Run(SharingWithOtherProcesses);
    Run(FullPaths);
    Run(ErrorTexts);
    Run(SafeFileWritesAndReplaces);
    Run(SafeFileRefused);
    Run(SafeFilesCommittedTogether);
    Run(SafeFileSourceAndLongPaths);
    Run(SafeFileTemporaryGoesWithProcess);
    Run([&] { FullDisk(drive.empty() ? nullptr : drive.c_str()); });
    Run(ProcessFacts);
    Run(BudgetAtParallelStart);
    std::printf("%d failed checks\n", Failures);
    return Failures == 0 ? 0 : 1;
}
