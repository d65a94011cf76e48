// The reference for the start-up benchmark: a bare Qt window of the program's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(580, 530);
    window.show();
    return application.exec();
}
