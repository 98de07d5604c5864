/*
 * Builds the pieces every page window shares. A page calls NewPageWindow and places its widgets at
 * fixed coordinates in the returned GtkFixed. AddBottomRow then stores the unit label on the page
 * window under kUnitLabelKey and registers it with Keltra. Picture buttons keep their scaled face
 * on the button object and draw it in their own expose handler. The language menu's owner is
 * window data and is freed together with the window.
 */
#include "PageFrame.h"

#include <memory>

#include "GtkPort.h"
#include "Keltra.h"
#include "Language/Language.h"

namespace keltra {

void NameWindow(GtkWidget* window, const char* what) {
  // For example "main" gives WM_CLASS instance "zarnet-main", class "Zarnet" and role "main".
  const std::string name = std::string("zarnet-") + what;
  gtk_window_set_wmclass(GTK_WINDOW(window), name.c_str(), "Zarnet");
  gtk_window_set_role(GTK_WINDOW(window), what);
}

void change_background(GtkWidget* window, int width, int height, const std::string& path, int alpha) {
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), &error);
  // A picture that fails to load frees its error and returns before the window is touched.
  if (picture == nullptr) {
    if (error != nullptr) g_error_free(error);
    return;
  }
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, width, height, GDK_INTERP_BILINEAR);
  g_object_unref(picture);
  if (scaled == nullptr) return;
  GdkPixmap* pixmap = nullptr;
  gdk_pixbuf_render_pixmap_and_mask(scaled, &pixmap, nullptr, alpha);
  g_object_unref(scaled);
  if (pixmap == nullptr) return;
  gtk_widget_set_app_paintable(window, TRUE);
  // The style is copied so the shared one is not changed; the old background pixmap is released
  // before being replaced.
  GtkStyle* style = gtk_style_copy(gtk_widget_get_style(window));
  if (style->bg_pixmap[GTK_STATE_NORMAL] != nullptr) g_object_unref(style->bg_pixmap[GTK_STATE_NORMAL]);
  style->bg_pixmap[GTK_STATE_NORMAL] = pixmap;  // the style owns it now
  gtk_widget_set_style(window, style);
  // The widget keeps its own reference to the style, so the local one is dropped.
  g_object_unref(style);
}

GtkWidget* NewPageWindow(Keltra& app, const char* title, const char* name, GtkWidget** fixed) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  NameWindow(window, name);
  gtk_window_set_default_size(GTK_WINDOW(window), kPageWidth, kPageHeight);
  // Default size, size request and resizable FALSE together hold the window at exactly 880x540.
  gtk_widget_set_size_request(window, kPageWidth, kPageHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  change_background(window, kPageWidth, kPageHeight, app.Resource("TessaranBK.png"), 128);
  GtkWidget* content = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), content);
  if (fixed != nullptr) *fixed = content;
  return window;
}

GtkWidget* AddHeader(GtkWidget* fixed, int x, int y) {
  GtkWidget* header = gtk_label_new(kHeaderText);
  PangoFontDescription* font = pango_font_description_from_string("Sans 22");
  gtk_widget_modify_font(header, font);
  pango_font_description_free(font);
  gtk_widget_set_size_request(header, 400, 120);
  gtk_fixed_put(GTK_FIXED(fixed), header, x, y);
  return header;
}

namespace {

// Draws the face picture, then the caption over it; the button's own frame is not drawn.
gboolean ExposeFace(GtkWidget* button, GdkEventExpose* event, gpointer) {
  auto* face = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(button), "face"));
  GtkAllocation a;
  gtk_widget_get_allocation(button, &a);
  if (face != nullptr) {
    // The button has no window of its own in this GTK, so it draws on its parent's window at its
    // allocation's x and y; -1, -1 draws the whole pixbuf.
    gdk_draw_pixbuf(gtk_widget_get_window(button), nullptr, face, 0, 0, a.x, a.y, -1, -1, GDK_RGB_DITHER_NONE, 0,
                    0);
  }
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
  // The caption is drawn after the face, over it; returning TRUE keeps the button's default frame
  // from being drawn.
  if (child != nullptr) gtk_container_propagate_expose(GTK_CONTAINER(button), child, event);
  return TRUE;
}

}  // namespace

GtkWidget* PictureButton(Keltra& app, const std::string& caption, const char* face, int width, int height) {
  GtkWidget* button = gtk_button_new_with_label(caption.c_str());
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_button_set_focus_on_click(GTK_BUTTON(button), FALSE);
  gtk_button_set_alignment(GTK_BUTTON(button), 0.5f, 0.5f);
  gtk_widget_set_size_request(button, width, height);
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(app.Resource(face).c_str(), nullptr);
  if (picture != nullptr) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, width, height, GDK_INTERP_BILINEAR);
    g_object_unref(picture);
    if (scaled != nullptr) {
      // The scaled face is released together with the button; the expose handler is connected only
      // when a face exists.
      g_object_set_data_full(G_OBJECT(button), "face", scaled, g_object_unref);
      g_signal_connect(button, "expose-event", G_CALLBACK(ExposeFace), nullptr);
    }
  }
  return button;
}

void SetButtonCaption(GtkWidget* button, const std::string& caption) {
  gtk_button_set_label(GTK_BUTTON(button), caption.c_str());
}

std::string UnitLabelText(char letter, UnitLabel kind) {
  // For example 'E' with kPage gives " Removable Disk:(E:)"; letter 0 with kFound gives " Remove
  // Disk:()".
  std::string text = kind == UnitLabel::kPage ? " Removable Disk:(" : " Remove Disk:(";
  if (letter != 0) {
    text += letter;
    text += ':';
  }
  return text + ")";
}

GtkWidget* AddBottomRow(Keltra& app, GtkWidget* fixed, int unitWidth) {
  // The icon is loaded straight at 100x50 without keeping its aspect ratio (FALSE).
  GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_scale(app.Resource("res/256-bit_AES_Icon.png").c_str(), 100, 50,
                                                         FALSE, nullptr);
  if (picture != nullptr) {
    GtkWidget* icon = gtk_image_new_from_pixbuf(picture);
    g_object_unref(picture);
    gtk_fixed_put(GTK_FIXED(fixed), icon, 10, 480);
  }
  GtkWidget* unit = gtk_label_new(UnitLabelText(app.Session().Letter(), UnitLabel::kPage).c_str());
  gtk_misc_set_alignment(GTK_MISC(unit), 0.0f, 0.5f);
  gtk_widget_set_size_request(unit, unitWidth, 30);
  gtk_fixed_put(GTK_FIXED(fixed), unit, 120, 490);
  GtkWidget* version = gtk_label_new(kVersionLabel);
  gtk_widget_set_size_request(version, 100, 20);
  // The version label sits at x 770 and is 100 wide, so it ends 10 pixels from the right edge.
  gtk_fixed_put(GTK_FIXED(fixed), version, kPageWidth - 110, 500);
  app.SetUnitLabel(unit);
  // The page's own label, taken up again whenever the page becomes the current one.
  g_object_set_data(G_OBJECT(gtk_widget_get_toplevel(fixed)), kUnitLabelKey, unit);
  return unit;
}

GtkWidget* NewLabel(const std::string& text, int width) {
  GtkWidget* label = gtk_label_new(text.c_str());
  // A width of zero or less gives no wrapping and the label's natural size.
  if (width > 0) {
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_size_request(label, width, -1);
  }
  return label;
}

namespace {

struct MenuOwner {
  std::function<void()> refresh;
  GtkWidget* menu = nullptr;
};

void MenuItemResponse(GtkMenuItem* item, gpointer data) {
  auto* owner = static_cast<MenuOwner*>(data);
  // The item's label is the language name itself.
  lang::ChooseMenuLanguage(gtk_menu_item_get_label(item));
  if (owner->refresh) owner->refresh();
}

gboolean MenuButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* owner = static_cast<MenuOwner*>(data);
  // Only a single right-button press opens the menu; other buttons and double presses pass on
  // (FALSE).
  if (event->type != GDK_BUTTON_PRESS || event->button != 3) return FALSE;
  gtk_menu_popup(GTK_MENU(owner->menu), nullptr, nullptr, nullptr, nullptr, event->button, event->time);
  return TRUE;
}

void FreeOwner(gpointer data) {
  auto* owner = static_cast<MenuOwner*>(data);
  // Destroying and then unreferencing drops the reference taken by g_object_ref_sink in
  // AttachLanguageMenu.
  gtk_widget_destroy(owner->menu);
  g_object_unref(owner->menu);
  delete owner;
}

}  // namespace

void AttachLanguageMenu(GtkWidget* window, std::function<void()> refresh) {
  auto owner = std::make_unique<MenuOwner>();
  owner->refresh = std::move(refresh);
  owner->menu = gtk_menu_new();
  // The menu is never put into a container, so the owner sinks its floating reference to own it.
  g_object_ref_sink(owner->menu);
  for (const char* name : comboText) {
    GtkWidget* item = gtk_menu_item_new_with_label(name);
    gtk_menu_shell_append(GTK_MENU_SHELL(owner->menu), item);
    g_signal_connect(item, "activate", G_CALLBACK(MenuItemResponse), owner.get());
    gtk_widget_show(item);
  }
  // Without this event mask the top-level window would not receive the right-button press.
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window, "button-press-event", G_CALLBACK(MenuButtonPress), owner.get());
  g_object_set_data_full(G_OBJECT(window), "language-menu", owner.release(), FreeOwner);
}

}  // namespace keltra
