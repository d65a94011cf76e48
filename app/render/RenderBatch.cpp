#include "RenderBatch.h"
#include "DocumentCheck.h"
#include "Failure.h"
#include "FileInput.h"
#include "MemoryBudget.h"
#include "PictureRenderer.h"
#include "Paths.h"
#include "Printing.h"
#include "SafeFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QWebEngineProfile>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The engine reserves tens of GiB of address space in each process: a renderer that ends under
// a limit of it most likely could not start.
std::string AddressSpaceLimitHint()
{
    const std::size_t limit = AddressSpaceNow().Limit;
    if (limit == SIZE_MAX)
        return {};
    return "; the address-space limit (ulimit -v) of " + std::to_string(limit >> 20) + " MiB may be too low for the engine";
}

// How long a written picture may wait for others to be committed with it.
constexpr int CommitDelayMilliseconds = 100;

// How often a renderer's memory is looked at.
constexpr int MemoryWatchMilliseconds = 100;

std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// The resident memory of process `pid`, 0 when it cannot be read (the process has ended).
std::size_t ResidentBytes(qint64 pid)
{
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? std::size_t(fields[1].toULongLong()) * std::size_t(sysconf(_SC_PAGESIZE)) : 0;
}

std::string SecondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// Opened as the other modes open their input: a missing file, a folder or a FIFO fails here
// with the tool's own message; then what is no SVG document the engine could draw.
void CheckDocumentFile(const std::string& file)
{
    FileInput input(file);
    input.RequireRegular();
    // Opened by the name's own bytes, as the address is made (LocalFileUrl): Qt takes names as UTF-8.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        RaiseCannotOpen(file, errno);
    QFile document;
    document.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    const QString problem = DocumentProblem(&document, document.size());
    if (!problem.isEmpty())
        throw Failure(Utf8(problem));
}

// The document's address from its name's own bytes. QUrl::fromLocalFile takes a name as UTF-8:
// one in another encoding (GBK, Latin-1), which the file system keeps as it is, would lose its
// other bytes and be missing to the engine.
QUrl LocalFileUrl(const std::string& file)
{
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(FullPath(file)).toPercentEncoding("/"));
}

} // namespace

// One renderer of the engine, with its own page and renderer process, and the document it draws.
class RenderSlot : public QObject {
public:
    RenderSlot(RenderBatch& batch, QWebEngineProfile* profile, std::size_t memoryLimit)
        : Batch(batch)
        , Renderer(new PictureRenderer(profile, this))
        , MemoryLimit(memoryLimit)
    {
        connect(&MemoryWatch, &QTimer::timeout, this, &RenderSlot::CheckMemory);
    }

    void StartNext()
    {
        for (;;) {
            Current = Batch.TakeNext();
            if (Current < 0)
                return;
            const std::string& file = Batch.Line().Files[std::size_t(Current)];
            try {
                CheckDocumentFile(file);
            } catch (const std::exception& failure) {
                Finish({}, ::FailureText(failure));
                continue;
            }
            const RenderLine& line = Batch.Line();
            RenderRequest request;
            request.Url = LocalFileUrl(file);
            request.Width = line.Width;
            request.Height = line.Height;
            request.Scale = line.Scale;
            request.Background = Batch.Background();
            // Rounded up: a timeout under a millisecond is still one, not none (0).
            request.TimeoutMs = int(std::min(std::ceil(line.TimeoutSeconds * 1000.0), 2e9));
            OverMemory = false;
            MemoryWatch.start(MemoryWatchMilliseconds);
            Renderer->Render(request, [this](const RenderResult& result) { Drawn(result); });
            return;
        }
    }

private:
    void Drawn(const RenderResult& result)
    {
        MemoryWatch.stop();
        if (result.Error != RenderError::None) {
            Finish({}, MessageBoxText(RenderFailureText(result)));
            StartNext();
            return;
        }
        const std::string& file = Batch.Line().Files[std::size_t(Current)];
        const std::string output = RenderOutputPath(file, Batch.Line(), result.Size.width(), result.Size.height());
        std::unique_ptr<SafeFile> written;
        try {
            OutOfMemoryAsFailure([&] {
                // The picture must not replace its own document (a link at its name leading back).
                const FileInput document(file);
                written = std::make_unique<SafeFile>(output, &document);
                written->Write(result.Png.constData(), std::size_t(result.Png.size()));
            });
        } catch (const std::exception& failure) {
            written.reset();
            Finish({}, ::FailureText(failure));
            StartNext();
            return;
        }
        const int index = Current;
        Finish({}, {}, false);
        Batch.Written(index, std::move(written));
        StartNext();
    }

    // The tool's messages are English, like all of its others; the component's are the window's.
    std::string RenderFailureText(const RenderResult& result) const
    {
        switch (result.Error) {
        case RenderError::LoadFailed:
            return "The engine could not load the document";
        case RenderError::NotDrawable:
            return "The engine cannot draw it as an SVG document";
        case RenderError::TooLarge:
            return "Too large: more than the " + std::to_string(PictureRenderer::MaxPixels)
                 + " pixels the engine can draw, or more than " + std::to_string(PictureRenderer::MaxSide)
                 + " on a side";
        case RenderError::RendererEnded:
            if (OverMemory)
                return std::string(OutOfMemory().what()) + " (the renderer used more than "
                     + std::to_string(MemoryLimit >> 20) + " MiB)";
            return "The renderer ended (crashed or was killed)" + AddressSpaceLimitHint();
        case RenderError::Timeout:
            return "The drawing took longer than " + SecondsText(Batch.Line().TimeoutSeconds) + " seconds";
        case RenderError::NoMemory:
            return OutOfMemory().what();
        case RenderError::Cancelled:
        case RenderError::None:
            break;
        }
        return "The engine could not draw the document";
    }

    // A renderer over its share of the memory budget is ended; the component then fails the
    // document as a renderer that ended, which is told apart here.
    void CheckMemory()
    {
        const qint64 pid = Renderer->RenderProcessPid();
        if (pid > 0 && !OverMemory && ResidentBytes(pid) > MemoryLimit) {
            OverMemory = true;
            kill(pid_t(pid), SIGKILL);
        }
    }

    // Ends the current document; with `report`, its outcome goes to the batch now.
    void Finish(const std::string& output, const std::string& error, bool report = true)
    {
        MemoryWatch.stop();
        const int index = Current;
        Current = -1;
        if (report)
            Batch.Finished(index, output, error);
    }

    RenderBatch& Batch;
    PictureRenderer* Renderer;
    std::size_t MemoryLimit;
    QTimer MemoryWatch;
    int Current = -1;
    bool OverMemory = false;
};

RenderBatch::RenderBatch(const RenderLine& line, const QColor& background, int jobs, std::size_t memoryPerSlot)
    : Line_(line)
    , Background_(background)
    , Outcomes(line.Files.size())
{
    // One engine profile for the run, kept in memory only: nothing of the documents is left on disk.
    Profile = new QWebEngineProfile(this);
    const int slotCount = std::max(1, std::min(jobs, int(line.Files.size())));
    for (int i = 0; i < slotCount; ++i)
        Slots.push_back(std::make_unique<RenderSlot>(*this, Profile, memoryPerSlot));
    CommitTimer.setSingleShot(true);
    CommitTimer.setInterval(CommitDelayMilliseconds);
    connect(&CommitTimer, &QTimer::timeout, this, &RenderBatch::CommitPending);
}

RenderBatch::~RenderBatch()
{
    // The pages go before their profile.
    Slots.clear();
}

int RenderBatch::Run()
{
    for (auto& slot : Slots)
        slot->StartNext();
    if (NextPrint < Outcomes.size())
        QCoreApplication::exec();
    return AnyFailed ? 1 : 0;
}

int RenderBatch::TakeNext()
{
    return NextFile < Line_.Files.size() ? int(NextFile++) : -1;
}

void RenderBatch::Finished(int index, const std::string& output, const std::string& error)
{
    Outcome& outcome = Outcomes[std::size_t(index)];
    outcome.Done = true;
    outcome.Output = output;
    outcome.Error = error;
    if (++Settled == Outcomes.size())
        CommitPending(); // nothing else will come: the last group goes now
    PrintReady();
}

void RenderBatch::Written(int index, std::unique_ptr<SafeFile> file)
{
    try {
        Claims.Claim(*file, Line_.Files[std::size_t(index)]);
    } catch (const std::exception& failure) {
        file.reset();
        Finished(index, {}, FailureText(failure));
        return;
    }
    Pending.emplace_back(index, std::move(file));
    // A group is committed once it is full, once the batch has no more documents to give, or a
    // moment after its first document, so that a slow batch still shows its pictures as it goes.
    if (++Settled == Outcomes.size() || Pending.size() >= BatchCommitLimit())
        CommitPending();
    else if (!CommitTimer.isActive())
        CommitTimer.start();
}

void RenderBatch::CommitPending()
{
    CommitTimer.stop();
    if (Pending.empty())
        return;
    std::vector<SafeFile*> files;
    for (const auto& [index, file] : Pending)
        files.push_back(file.get());
    const std::vector<std::exception_ptr> failures = CommitTogether(files);
    std::vector<std::pair<int, std::unique_ptr<SafeFile>>> committed = std::move(Pending);
    Pending.clear();
    for (std::size_t i = 0; i < committed.size(); ++i) {
        Outcome& outcome = Outcomes[std::size_t(committed[i].first)];
        outcome.Done = true;
        if (!failures[i]) {
            outcome.Output = committed[i].second->Path();
            continue;
        }
        try {
            std::rethrow_exception(failures[i]);
        } catch (const std::exception& failure) {
            outcome.Error = FailureText(failure);
        }
    }
    PrintReady();
}

void RenderBatch::PrintReady()
{
    for (; NextPrint < Outcomes.size() && Outcomes[NextPrint].Done; ++NextPrint) {
        const Outcome& outcome = Outcomes[NextPrint];
        if (outcome.Error.empty()) {
            const std::string name = Line_.Null ? outcome.Output : Quoted(outcome.Output);
            std::fwrite(name.data(), 1, name.size(), stdout);
            std::fputc(Line_.Null ? '\0' : '\n', stdout);
        } else {
            AnyFailed = true;
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", Quoted(Line_.Files[NextPrint]).c_str(), outcome.Error.c_str());
        }
    }
    std::fflush(stdout);
    if (NextPrint == Outcomes.size())
        QCoreApplication::exit(0);
}
