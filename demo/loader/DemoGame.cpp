// The demo game drawn in software: the world of DemoWorld.h rendered by Raster and shown through
// the host's present function. A loader module built only on the public loader header.
#define YALMO_LOADER_MODULE
#include <yalmo/loader.h>

#include "DemoWorld.h"
#include "Raster.h"

namespace DemoGame {

namespace {

// Holds on to the host for present, so the host has to outlive the game.
struct Game {
    explicit Game(YalmoHostWindow* host) : mHost(host), mWorld(host) {}

    // Moves a corner into view space and fogs its colour by the depth found there.
    Vertex Seen(Vec3 world, Vec3 colour) const {
        const Vec3 view = mWorld.View(world);
        return {view, Fogged(colour, view.z)};
    }

    void Render() {
        int width = 0, height = 0;
        // Without a usable size the frame is skipped, and nothing is presented.
        if (!mWorld.FrameSize(width, height)) return;
        // Resizes only when the window's size has changed.
        if (width != mRaster.Width() || height != mRaster.Height()) mRaster.Resize(width, height);
        mRaster.SetFocal(Focal(height));
        // The sky goes first, so that the ground and shapes are drawn over it.
        mRaster.Sky(&SkyColour);
        const std::vector<Vec3>& ground = mWorld.Ground();
        const std::vector<Vec3>& colours = mWorld.GroundColours();
        // kGrid points a side make kGrid - 1 cells. A point inside the grid belongs to four cells
        // and is transformed anew for each.
        for (int j = 0; j + 1 < kGrid; ++j)
            for (int i = 0; i + 1 < kGrid; ++i) {
                const int a = j * kGrid + i, b = a + 1, c = a + kGrid, d = c + 1;
                const Vertex va = Seen(ground[a], colours[a]), vb = Seen(ground[b], colours[b]);
                const Vertex vc = Seen(ground[c], colours[c]), vd = Seen(ground[d], colours[d]);
                mRaster.Triangle(va, vc, vb);
                mRaster.Triangle(vb, vc, vd);
            }
        mWorld.Solids(mFaces);
        for (const Face& f : mFaces)
            mRaster.Triangle(Seen(f.mCorners[0], f.mColour), Seen(f.mCorners[1], f.mColour),
                             Seen(f.mCorners[2], f.mColour));
        mWorld.FrameDrawn(width, height);
        const Hud hud = mWorld.MakeHud("YALMO 3D DEMO", width, height);
        // Shading comes before the text, or the letters would be darkened too.
        mRaster.Shade(hud.mPanelX, hud.mPanelY, hud.mPanelWidth, hud.mPanelHeight, hud.mKeep);
        for (const Hud::Line& line : hud.mLines) mRaster.Text(line.mX, line.mY, line.mText, line.mColour, hud.mScale);
        // The fourth argument is the length of a row in bytes, four per pixel: 2560 for a width of
        // 640.
        mHost->present(mHost, mRaster.Width(), mRaster.Height(), mRaster.Width() * 4, mRaster.Pixels());
    }

    YalmoHostWindow* mHost;
    World mWorld;
    Raster mRaster;
    std::vector<Face> mFaces;
};

// The one running game, or null; the entry points below test it, so calls outside a game's life do
// nothing.
Game* sGame = nullptr;

} // namespace

} // namespace DemoGame

using DemoGame::sGame;

int32_t _YalmoCreate(YalmoHostWindow* host, const char16_t*, const char16_t*, const char16_t*, int32_t) {
    // The order matters: structSize is checked before present is read, since a smaller structure
    // might not contain that field.
    if (host == nullptr || host->structSize < sizeof(YalmoHostWindow) || host->present == nullptr) return 0;
    // A second create replaces the running game.
    delete sGame;
    sGame = new DemoGame::Game(host);
    return 1;
}

void _YalmoDelete(YalmoHostWindow*) {
    delete sGame;
    // Cleared so that later calls find no game and a repeated delete is harmless.
    sGame = nullptr;
}

void _YalmoSetup(const char16_t* key, const char16_t* value) {
    if (sGame != nullptr) sGame->mWorld.Setup(key, value);
}

int32_t _YalmoUpdate(YalmoHostWindow*, uint32_t elapsedMs) {
    return sGame != nullptr ? sGame->mWorld.Update(elapsedMs) : 0;
}

void _YalmoRender(YalmoHostWindow*) {
    if (sGame != nullptr) sGame->Render();
}

int32_t _YalmoMessage(YalmoHostWindow*, uint32_t message, uintptr_t first, intptr_t second) {
    return sGame != nullptr ? sGame->mWorld.Message(message, first, second) : 0;
}

void _YalmoProgress(void) {}
