#pragma once
// The program's window made for one test: it is the program's Form1 while it lives, and when it
// goes every test hook is reset, so that no test's answers reach the next one.
#include "MessageBoxes.h"
#include "OpenDialog.h"
#include "Shell.h"
#include "Unit1.h"
#include "WebBrowser.h"

#include <memory>

struct TFormCleanup {
    void operator()(TForm1* form) const
    {
        // The window, and with it any web view, goes before the application object, as the
        // engine needs.
        delete form;
        Form1 = nullptr;
        MessageBoxes::TestShow = nullptr;
        TOpenDialog::TestAnswer = nullptr;
        Shell::TestOpen = nullptr;
        TWebBrowser::TestSaveName = nullptr;
    }
};

using TTestForm = std::unique_ptr<TForm1, TFormCleanup>;

inline TTestForm MakeTestForm()
{
    TTestForm form(new TForm1);
    Form1 = form.get();
    return form;
}
