#pragma once
// The file dialogs made as children of a window (the browse commands' and the web view's save
// dialog): their detail view's columns take the width of what they show, so that a size such
// as "161.5 KiB" is not cut to "161…KiB".
class QWidget;

void FitFileDialogColumns(QWidget* window);
