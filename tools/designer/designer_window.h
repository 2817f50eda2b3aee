#pragma once
// The designer's main window: the palette of the loaded package above, the form's design
// surface in the middle, the property sheet on the right, and the File menu for the text
// form files applications read with ReadForm. Main thread only.

#include <QMainWindow>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "design/design_intf.h"

class QButtonGroup;
class QMenu;
class QTabWidget;
class QToolButton;

namespace quelvan::platform {
class TComponent;
class TClassInfo;
}  // namespace quelvan::platform

namespace quelvan::designer {

class TFormSurface;
class TPropertySheet;

class TDesignerWindow : public QMainWindow, private design::TDesigner {
    Q_OBJECT

public:
    TDesignerWindow();
    ~TDesignerWindow() override;

    // The form being designed (a designing root named "Form1" on a new form).
    platform::TComponent& Root() const { return *root_; }
    const QString& FileName() const { return fileName_; }
    bool IsModified() const { return isWindowModified(); }

    // Places a new component of the palette class ClassName, named after its class
    // ("ModbusConnection1", ...), selects it and marks the form modified.
    platform::TComponent& Place(const std::string& ClassName, std::optional<QPoint> At = std::nullopt);
    // Removes Component from the form (references to it are cleared by the components).
    void Delete(platform::TComponent& Component);
    // The verbs of Component's editor followed by "Delete", as its context menu shows them.
    std::unique_ptr<QMenu> ContextMenu(platform::TComponent& Component);

    // File commands. Each returns false when the user cancelled or the file could not be
    // written or read (the error was shown); the open form is then as it was.
    bool NewForm();
    bool OpenForm(const QString& Path);
    bool SaveForm();
    bool SaveFormAs(const QString& Path);

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    // The Save As dialog: the chosen file, or empty when cancelled.
    QString AskSaveName(const QString& Suggested);
    void Modified() override;
    void BuildMenus();
    void BuildPalette();
    void ShowForm();
    void UpdateTitle();
    // Asks to save unsaved work: false when the user cancels.
    bool MayDiscard();
    void SetModified(bool Value);
    void ShowError();
    std::string UniqueName(const platform::TClassInfo& Class) const;
    QPixmap IconFor(const platform::TClassInfo& Class) const;

    std::unique_ptr<platform::TComponent> root_;
    QString fileName_;
    QTabWidget* palette_ = nullptr;
    QButtonGroup* paletteGroup_ = nullptr;
    TFormSurface* surface_ = nullptr;
    TPropertySheet* sheet_ = nullptr;
};

}  // namespace quelvan::designer
