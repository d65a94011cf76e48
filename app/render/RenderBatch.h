#pragma once
// The render mode's batch: one engine for the whole run, one page per job slot, each page with
// a renderer process of its own, so that a document that hangs, crashes its renderer or takes
// too much memory fails alone while the others go on.
#include "Printing.h"
#include "RenderOptions.h"

#include <QColor>
#include <QObject>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

class QWebEngineProfile;
class SafeFile;
class RenderSlot;

class RenderBatch : public QObject {
public:
    RenderBatch(const RenderLine& line, const QColor& background, int jobs, std::size_t memoryPerSlot);
    ~RenderBatch() override;

    // Draws every document; returns the exit status: 0 when all were written, else 1.
    int Run();

    // A slot asks for its next document: its index, or -1 when none is left.
    int TakeNext();
    // A slot's result for document `index`: the path written, or the failure's line.
    void Finished(int index, const std::string& output, const std::string& error);
    // Document `index` written to `file`, not yet in place: committed with others.
    void Written(int index, std::unique_ptr<SafeFile> file);

    const RenderLine& Line() const { return Line_; }
    const QColor& Background() const { return Background_; }

private:
    void PrintReady();
    void CommitPending();

    RenderLine Line_;
    QColor Background_;
    QWebEngineProfile* Profile = nullptr;
    std::vector<std::unique_ptr<RenderSlot>> Slots;
    struct Outcome {
        bool Done = false;
        std::string Output;
        std::string Error;
    };
    std::vector<Outcome> Outcomes;
    // Written documents waiting for the group commit: one flush of the file system for all.
    std::vector<std::pair<int, std::unique_ptr<SafeFile>>> Pending;
    RunClaims Claims; // no picture of the run replaces an earlier one
    QTimer CommitTimer;
    std::size_t Settled = 0; // documents finished or pending
    std::size_t NextFile = 0;
    std::size_t NextPrint = 0;
    bool AnyFailed = false;
};
