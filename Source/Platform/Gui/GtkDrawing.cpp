// What the backend's windows show: layered images, shapes, drawing outside the paint cycle and
// game frames put straight onto the screen.
#include "Platform/Gui/GtkBackend.h"

#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/GtkNative.h"
#include "Platform/Gui/Image.h"
#include "Platform/Gui/Region.h"
#include "Platform/Gui/X11FramePut.h"

#include <gdk/gdkx.h>

#include <algorithm>

namespace Yalmo {

using namespace GtkNative;

namespace {

// Null stays null, which the GTK shape calls take as "no shape". A copy belongs to the caller,
// which must destroy it.
cairo_region_t* CopyRegion(const Region* region) {
    return region != nullptr ? cairo_region_copy(region->Native()) : nullptr;
}

} // namespace

// Keeps its own copy of the image, so the caller's surface is free to change afterwards. The copy
// stays at the image's size and OnDraw stretches it over the client area. Unknown windows and
// controls are refused.
bool GtkBackend::UpdateLayered(WindowId window, const ImageSurface& image) {
    Native* native = Find(window);
    if (native == nullptr || native->mControl != _CONTROL_NONE) return false;
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.Width(), image.Height());
    cairo_t* cr = cairo_create(copy);
    // SOURCE carries the alpha over as it is instead of blending it with what the copy holds.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image.Surface(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    if (native->mLayered != nullptr) cairo_surface_destroy(native->mLayered);
    native->mLayered = copy;
    // The widget holds a bare pointer that OnDraw reads, with no destroy function. The reference
    // belongs to mLayered, so both must change together or OnDraw would paint from a destroyed
    // surface.
    g_object_set_data(G_OBJECT(native->mWidget), "yalmo-layered", copy);
    if (native->mTop != nullptr) {
        GdkScreen* screen = gtk_widget_get_screen(native->mTop);
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        if (gdk_screen_is_composited(screen) && rgba != nullptr) {
            // Per-pixel alpha needs an RGBA visual, which a window only takes before it is realised.
            if (gtk_widget_get_visual(native->mTop) != rgba) {
                // Hiding clears the visible flag, so it is read first and put back once the new
                // visual is set.
                const bool visible = gtk_widget_get_visible(native->mTop);
                gtk_widget_hide(native->mTop);
                gtk_widget_unrealize(native->mTop);
                gtk_widget_set_visual(native->mTop, rgba);
                gtk_widget_set_app_paintable(native->mTop, TRUE);
                gtk_widget_set_visible(native->mTop, visible);
            }
            // Takes off a shape that an earlier call set while there was no compositor.
            gtk_widget_shape_combine_region(native->mTop, nullptr);
        } else {
            // Without a compositor the alpha channel becomes the window's shape.
            const Rect client = Gui::GetClientRect(window);
            cairo_surface_t* scaled = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(client.Width(), 1),
                                                                 std::max(client.Height(), 1));
            cairo_t* scale = cairo_create(scaled);
            // Fits the image to the client area, so an image 200 wide in an area 100 wide is
            // scaled by 0.5.
            cairo_scale(scale, static_cast<double>(client.Width()) / image.Width(),
                        static_cast<double>(client.Height()) / image.Height());
            cairo_set_source_surface(scale, copy, 0, 0);
            cairo_paint(scale);
            cairo_destroy(scale);
            // A region knows only in or out, so half-transparent pixels end up as one or the
            // other.
            cairo_region_t* shape = gdk_cairo_region_create_from_surface(scaled);
            gtk_widget_shape_combine_region(native->mTop, shape);
            // The input shape follows the visible one, so clicks on the cut-away parts go to
            // whatever lies below.
            gtk_widget_input_shape_combine_region(native->mTop, shape);
            cairo_region_destroy(shape);
            cairo_surface_destroy(scaled);
        }
    }
    gtk_widget_queue_draw(native->mWidget);
    return true;
}

// A null region removes both shapes and makes the window rectangular again. A window without a
// top-level part has its own widget shaped instead.
bool GtkBackend::SetRegion(WindowId window, const Region* region) {
    Native* native = Find(window);
    if (native == nullptr) return false;
    GtkWidget* holder = native->mTop != nullptr ? native->mTop : native->mWidget;
    cairo_region_t* shape = CopyRegion(region);
    gtk_widget_shape_combine_region(holder, shape);
    gtk_widget_input_shape_combine_region(holder, shape);
    if (shape != nullptr) cairo_region_destroy(shape);
    return true;
}

// Only asks for a repaint in a later paint cycle; Update forces the waiting ones through at once.
void GtkBackend::Invalidate(WindowId window) {
    if (Native* native = Find(window)) gtk_widget_queue_draw(native->mWidget);
}

// Draws at once, without waiting for a draw signal. When it returns false, draw has not been
// called.
bool GtkBackend::DrawNow(WindowId window, const std::function<void(Canvas&)>& draw) {
    Native* native = Find(window);
    if (native == nullptr || native->mControl != _CONTROL_NONE || !gtk_widget_get_mapped(native->mWidget)) return false;
    GdkWindow* target = EventWindowOf(native->mWidget);
    cairo_region_t* area = gdk_window_get_visible_region(target);
    GdkDrawingContext* context = gdk_window_begin_draw_frame(target, area);
    cairo_region_destroy(area);
    if (context == nullptr) return false;
    {
        // The inner block ends the canvas before the frame ends, because the cairo context it
        // draws with belongs to the drawing context.
        Canvas canvas(gdk_drawing_context_get_cairo_context(context));
        draw(canvas);
    }
    gdk_window_end_draw_frame(target, context);
    return true;
}

// Copies the pixels past GTK and cairo, unscaled. False also means that this window or its visual
// does not suit the direct way, so the caller has to draw the frame by other means.
bool GtkBackend::PutFrame(WindowId window, const ImageSurface& image) {
    Native* native = Find(window);
    if (native == nullptr || native->mControl != _CONTROL_NONE || !gtk_widget_get_mapped(native->mWidget)) return false;
    GdkWindow* target = EventWindowOf(native->mWidget);
    // Only a window of its own, with nothing drawn inside it by child widgets, is all frame.
    if (target == nullptr || !gdk_window_has_native(target) || gdk_window_peek_children(target) != nullptr)
        return false;
    if (GTK_IS_CONTAINER(native->mWidget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(native->mWidget));
        // Only the list is freed, not the widgets in it. The pointer is used afterwards just to
        // tell whether there were any.
        g_list_free(children);
        if (children != nullptr) return false;
    }
    GdkVisual* visual = gdk_window_get_visual(target);
    guint32 red = 0, green = 0, blue = 0;
    gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
    gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
    gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
    const int depth = gdk_visual_get_depth(visual);
    // These masks match cairo's 32-bit pixels, with red in bits 16 to 23, green in 8 to 15 and
    // blue in 0 to 7, so the bytes need no conversion.
    if ((depth != 24 && depth != 32) || red != 0xFF0000 || green != 0xFF00 || blue != 0xFF) return false;
    cairo_surface_t* surface = image.Surface();
    // Cairo may still hold back drawing, so it must be flushed before the pixels are read
    // directly.
    cairo_surface_flush(surface);
    // The X window counts device pixels.
    const int scale = std::max(gdk_window_get_scale_factor(target), 1);
    const Rect insets = Gui::GetFrameInsets(window);
    const Rect client = Gui::GetClientRect(window);
    // Cuts the frame to the client area. At scale 2 a client 400 wide has 800 device pixels, so an
    // image 1000 wide loses 200 and one 600 wide stays whole.
    const int width = std::min(image.Width(), client.Width() * scale);
    const int height = std::min(image.Height(), client.Height() * scale);
    // Made at the first frame that gets this far, then kept for later ones.
    if (mFramePut == nullptr) mFramePut = std::make_unique<X11FramePut>(gdk_window_get_display(target));
    return mFramePut->Put(GDK_WINDOW_XID(target), gdk_x11_visual_get_xvisual(visual), depth,
                          cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), width, height,
                          insets.mLeft * scale, insets.mTop * scale);
}

// Paints what is waiting before it returns, child windows included. An unrealised widget has no
// GDK window yet and is skipped.
void GtkBackend::Update(WindowId window) {
    Native* native = Find(window);
    if (native == nullptr || !gtk_widget_get_realized(native->mWidget)) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(EventWindowOf(native->mWidget), TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

} // namespace Yalmo
