// The demo game drawn with OpenGL ES 2 through EGL on the game window the launcher hands the
// loader: the world of DemoWorld.h, rendered by GlScene. It never calls present. What it does
// follows yalmo/loader.h's rules for a loader that draws itself: the context is made in
// _YalmoCreate on the launcher's main thread, every frame sizes its viewport from the window's
// client size (the surface follows the window), and _YalmoDelete frees the context and surface
// before the module goes.
#define YALMO_LOADER_MODULE
#include <yalmo/loader.h>

#include "EglWindow.h"
#include "GlScene.h"

#include <cstdio>

namespace DemoGame {

namespace {

struct Game {
    explicit Game(YalmoHostWindow* host) : mWorld(host) {}

    bool Open(YalmoHostWindow* host) {
        std::string error;
        bool ready = mEgl.Open(host->display, host->window, error);
        if (ready) {
            ready = mEgl.Begin() && mScene.Create(mWorld, error);
            mEgl.End(false);
        }
        if (!ready) std::fprintf(stderr, "yalmo3d (OpenGL ES): %s\n", error.c_str());
        mTitle = "YALMO 3D DEMO, OPENGL ES: " + mScene.Renderer();
        if (mTitle.size() > 60) mTitle = mTitle.substr(0, 57) + "...";
        return ready;
    }

    void Render() {
        int width = 0, height = 0;
        if (!mWorld.FrameSize(width, height) || !mEgl.Begin()) return;
        mWorld.FrameDrawn(width, height);
        mScene.Draw(mWorld, width, height, mWorld.MakeHud(mTitle, width, height));
        mEgl.End();
    }

    ~Game() {
        if (mEgl.Begin()) {
            mScene.Destroy();
            mEgl.End(false);
        }
        mEgl.Close();
    }

    World mWorld;
    EglWindow mEgl;
    GlScene mScene;
    std::string mTitle;
};

Game* sGame = nullptr;

} // namespace

} // namespace DemoGame

using DemoGame::sGame;

int32_t _YalmoCreate(YalmoHostWindow* host, const char16_t*, const char16_t*, const char16_t*, int32_t) {
    // Without a display there is nothing to draw on: the game is refused.
    if (host == nullptr || host->structSize < sizeof(YalmoHostWindow) || host->display == nullptr || host->window == 0)
        return 0;
    delete sGame;
    sGame = new DemoGame::Game(host);
    if (sGame->Open(host)) return 1;
    delete sGame;
    sGame = nullptr;
    return 0;
}

void _YalmoDelete(YalmoHostWindow*) {
    delete sGame;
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
