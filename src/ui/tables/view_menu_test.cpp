// A view's own menu and its contextual form, toolbar membership and the
// drawing appearance.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QWidget>

#include "ui/imaging/colors.h"
#include "ui/menus/menu_extensions.h"
#include "ui/tables/view_extensions.h"

namespace orvix::ui {
namespace {

// A view that adds an item to every menu it is about to show.
class AddingView : public QWidget {
  Q_OBJECT
 public:
  int told = 0;
 public slots:
  void willPopUpContextMenu(QMenu* menu) {
    ++told;
    menu->addAction(QStringLiteral("Added"));
  }
};

TEST(ViewMenus, ContextualMenuOfAnyViewAndItsHook) {
  QWidget plain;
  EXPECT_EQ(contextualMenu(&plain), nullptr);  // no menu
  QMenu menu;
  menu.addAction(QStringLiteral("Open"));
  QAction* off = menu.addAction(QStringLiteral("Off"));
  off->setEnabled(false);
  setViewMenu(&plain, &menu);
  EXPECT_EQ(viewMenu(&plain), &menu);
  std::unique_ptr<QMenu> shown = contextualMenu(&plain);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->actions().size(), 1);  // the disabled item is dropped
  EXPECT_EQ(shown->actions()[0]->text(), u"Open");
  EXPECT_EQ(contextualMenuView(shown.get()), &plain);

  AddingView adding;
  setViewMenu(&adding, &menu);
  shown = contextualMenu(&adding);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(adding.told, 1);
  EXPECT_EQ(shown->actions().last()->text(), u"Added");
  EXPECT_EQ(menu.actions().size(), 2);  // the view's own menu is unchanged

  QMenu allOff;
  allOff.addAction(QStringLiteral("Gone"))->setEnabled(false);
  setViewMenu(&adding, &allOff);
  EXPECT_EQ(contextualMenu(&adding), nullptr);
  EXPECT_EQ(adding.told, 1);  // nothing to show: the view is not asked
}

TEST(ViewMenus, ToolbarItemsAndDrawingAppearance) {
  QToolBar bar;
  auto* field = new QWidget;
  bar.addWidget(field);
  auto* inner = new QWidget(field);
  EXPECT_TRUE(isSubviewOfToolbar(field));
  EXPECT_FALSE(isSubviewOfToolbar(inner));
  EXPECT_FALSE(isSubviewOfToolbar(&bar));
  EXPECT_FALSE(isSubviewOfToolbar(nullptr));

  setDarkInterfaceStyleProvider([] { return true; });
  EXPECT_TRUE(isDarkCurrentDrawingAppearance());
  setDarkInterfaceStyleProvider(nullptr);
  EXPECT_FALSE(isDarkCurrentDrawingAppearance());
}

}  // namespace
}  // namespace orvix::ui

#include "view_menu_test.moc"
