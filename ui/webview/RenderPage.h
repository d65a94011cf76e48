#pragma once
// An engine page that runs scripts whose result comes later (a picture drawn on a canvas, a
// promise), in a world of their own that the page's scripts neither see nor tamper with.
#include <QColor>
#include <QHash>
#include <QTimer>
#include <QSize>
#include <QVariantMap>
#include <QWebEnginePage>

#include <functional>
#include <memory>

class QMessageBox;

class RenderPage : public QWebEnginePage {
public:
    using ScriptDone = std::function<void(const QVariantMap& result)>;

    // A page no one sees (`unseen`) answers the document's dialogs itself, as a user who
    // cannot see them would: nobody could close them, and they hold the engine's page.
    RenderPage(QWebEngineProfile* profile, QObject* parent, bool unseen = false);
    ~RenderPage() override;

    // Runs `function`, the text of a JavaScript function of one argument, finish; the function
    // calls finish(result) once, at once or later, with an object whose values are plain data
    // or ArrayBuffers (which arrive as QByteArray). `prelude` is prepended: function
    // definitions it uses. `done` gets the result; { error } when the function threw, and an
    // empty map when the document went before it finished (a new load, an ended renderer).
    void RunAsync(const QString& prelude, const QString& function, const ScriptDone& done);

    // Delivers an empty result to every script still running.
    void AbandonScripts();

    // Each of the document's boxes lets the user stop its further ones (a page may ask in a
    // loop, and the boxes hold the window): they are then answered as by nobody, until this.
    void AllowDialogs();

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceId) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& message, const QString& defaultValue,
                          QString* result) override;

private:
    QString DialogTitle(const char* what) const;
    int ExecBox(QMessageBox& box);
    void Take(int id);
    void Finish(int id, const QVariantMap& result);

    const bool Unseen;
    bool Silenced = false; // the user stopped the document's boxes
    std::shared_ptr<RenderPage*> Self; // null once the page goes
    const QString DonePrefix; // what a finished script logs before its id
    QTimer Ask;               // asks for the results while scripts run
    int LastId = 0;
    QHash<int, ScriptDone> Running;
    QList<int> Told; // results that came with their line, for the page to drop
};

// Functions the scripts share, for RunAsync's prelude.
// memoryCanvas(width, height): the 2D context of a new canvas drawn in memory.
// intrinsicSize(svgRoot): { width, height } as the engine sizes the SVG as an <img>.
// drawPicture(image or address, width, height, css background or '', finish): drawn at the
// size and encoded, or finish({ undrawable }) / finish({ tooLarge }).
// reachesOutside(document): whether it uses anything outside itself.
// drawDocument(svgRoot, width, height, css background or '', finish): the live document,
// which reaches nothing outside itself, drawn at the size.
// encode(context, finish): finish({ png: ArrayBuffer }) with the canvas as PNG, or
// finish({ tooLarge }) when the engine could not make one.
extern const char* const RenderScriptFunctions;

// A colour as a canvas takes it; '' for none (transparent).
QString CssColour(const QColor& colour);
// Whether a picture of the size fits the engine's canvas, and the message when it does not.
bool FitsCanvas(const QSize& size);
QString TooLargeMessage(const QSize& size);
// Ends an engine renderer process; whether it was told to.
bool EndRenderProcess(qint64 pid);
