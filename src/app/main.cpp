#include "ToolbarIcons.h"
#include "VexmoorApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    QApplication::setWindowIcon(ApplicationIcon());
    CVexmoorApp app;
    QStringList aArguments = QApplication::arguments();
    aArguments.removeFirst();
    int nResult = 0;
    if (app.InitInstance(aArguments) && !app.QuitRequested())
        nResult = QApplication::exec();
    const int nExit = app.ExitInstance();
    return nResult != 0 ? nResult : nExit;
}
