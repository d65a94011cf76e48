#pragma once
// The picture of the SVG document a page shows, as PNG bytes, at a size asked for.
#include <QByteArray>
#include <QColor>
#include <QString>
#include <QWebEnginePage>
#include <functional>

struct TDrawRequest {
    int Width = 0;    // 0: from the document
    int Height = 0;   // 0: from the document
    double Scale = 0; // 0: 1
    QColor Background = Qt::transparent;
};

struct TDrawResult {
    QByteArray Png;
    int Width = 0;
    int Height = 0;
    QString Error; // why there is no picture; empty on success
};

using TDrawDone = std::function<void(const TDrawResult& result)>;

// A page whose documents can be drawn; one drawing at a time.
class TDrawingPage : public QWebEnginePage {
public:
    explicit TDrawingPage(QWebEngineProfile* profile, QObject* parent = nullptr);

    // Draws the document now loaded; `done` is called once, unless Cancel comes first.
    void Draw(const TDrawRequest& request, const TDrawDone& done);
    void Cancel();

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceId) override;

private:
    void TakeDrawing(int id);
    void Deliver(const TDrawResult& result);

    int DrawingId = 0; // the drawing under way; 0 when none
    TDrawDone Done;
};
