// The demo game's world and rules, shared by its two loader modules (one draws in software and
// shows its frames through the host's present function, the other draws with OpenGL ES on the
// game window itself): a small island of lit, fogged terrain with a spinning crystal and orbiting
// cubes, the camera and its controls, the frame pacing and the head-up display's text.
// Arrow keys or WASD move and turn, a mouse drag looks around, the wheel moves, Esc logs off to
// the portal (the kick command), Q closes the program. Without the keyboard focus the scene
// stands still and a frame is due only when something it shows changes (the window's size,
// input), so a game in the background costs next to nothing.
#pragma once

#include "DemoMath.h"

#include <yalmo/loader.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace DemoGame {

constexpr int kGrid = 64; // terrain vertices per side
constexpr float kPi = 3.14159265f;
constexpr int kMaxSide = 4096; // largest frame side drawn
constexpr Vec3 kSkyTop = {0.16f, 0.33f, 0.62f};
constexpr Vec3 kSkyHorizon = {0.78f, 0.86f, 0.93f};
// The sky's colour at a height of the frame (0 top, 1 bottom).
Vec3 SkyColour(float fromTop);
// The camera's focal length in pixels for a frame height (a vertical field of view of 70 degrees).
float Focal(int height);
// A colour seen at a depth in front of the camera, faded towards the horizon's colour.
Vec3 Fogged(Vec3 colour, float depth);

// A lit, flat-shaded triangle in world space.
struct Face {
    Vec3 mCorners[3];
    Vec3 mColour;
};

// The head-up display of one frame: a darkened panel (its pixels keep mKeep of their colour)
// with lines of text in the 5x7 font, each font pixel mScale x mScale screen pixels.
struct Hud {
    struct Line {
        int mX = 0, mY = 0;
        std::string mText;
        std::uint32_t mColour = 0; // 0xFFRRGGBB
    };
    int mScale = 1;
    int mPanelX = 0, mPanelY = 0, mPanelWidth = 0, mPanelHeight = 0;
    float mKeep = 0.45f;
    std::vector<Line> mLines;
};

std::string Utf8(const char16_t* text);

class World {
public:
    explicit World(YalmoHostWindow* host);

    // The terrain's kGrid x kGrid vertices (rows along z) and their lit colours.
    const std::vector<Vec3>& Ground() const { return mGround; }
    const std::vector<Vec3>& GroundColours() const { return mGroundColour; }
    // The camera: View(p) = {Dot(right, p - eye), Dot(up, p - eye), Dot(forward, p - eye)}, camera
    // space with x right, y up and z forward.
    Vec3 Eye() const { return mCamera; }
    void Basis(Vec3& right, Vec3& up, Vec3& forward) const;
    Vec3 View(Vec3 world) const;
    // The floating shapes at the current time.
    void Solids(std::vector<Face>& out) const;
    // The head-up display for a frame of that size; title names the renderer.
    Hud MakeHud(const std::string& title, int width, int height) const;

    // The size of the frame due now: the game window's client size in device pixels (logical
    // ones from a launcher that does not tell them), at most kMaxSide a side; false without a
    // window.
    bool FrameSize(int& width, int& height) const;
    // Device pixels per logical pixel of the frames (1 from a launcher that does not tell).
    int Scale() const;
    // Counts a frame drawn at that size.
    void FrameDrawn(int width, int height);
    // A line shown in red under the display (a failure, the way out being taken).
    void SetStatus(std::string status) { mStatus = std::move(status); }

    // The exports' work.
    void Setup(const char16_t* key, const char16_t* value);
    int32_t Update(uint32_t elapsedMs);
    int32_t Message(uint32_t message, uintptr_t first, intptr_t second);

private:
    void Move(float elapsed);
    void Kick();

    YalmoHostWindow* mHost = nullptr;
    std::vector<Vec3> mGround;       // world positions, kGrid * kGrid
    std::vector<Vec3> mGroundColour; // lit colours
    Vec3 mCamera = {0.0f, 12.0f, -38.0f};
    float mYaw = 0.0f;
    float mPitch = -0.22f;
    bool mKeys[256] = {};
    bool mDragging = false;
    int mDragX = 0, mDragY = 0;
    double mTime = 0;
    unsigned mAccumulated = 0;
    unsigned long mFrames = 0;
    int mWidth = 0, mHeight = 0; // of the last frame
    float mFps = 0;
    unsigned long mFpsFrames = 0;
    double mFpsTime = 0;
    std::vector<std::pair<std::string, std::string>> mPairs;
    std::u16string mKick = u"back_login";
    std::string mStatus;
    // The host says "not active" (WM_ACTIVATE 0) before every update while the window has no
    // focus; an update without it means the focus is back.
    bool mInactive = false;
    // Something shown changed while the scene stands still: one frame is due.
    bool mChanged = true;
};

} // namespace DemoGame
