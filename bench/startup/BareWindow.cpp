// The references for the start-up benchmark: a bare Qt window of the program's size, and with
// the argument "label" the same window showing one Chinese label, which adds what any Chinese
// window pays at start (finding and loading a font that has the characters).
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(580, 530);
    if (argc > 1 && std::strcmp(argv[1], "label") == 0)
        (new QLabel(QString::fromUtf8("正在转换,请稍候..."), &window))->move(8, 8);
    window.show();
    return application.exec();
}
