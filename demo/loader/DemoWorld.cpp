/*
 * Keeps the state of a small 3D scene and decides when a new frame is due, leaving the drawing
 * itself to the caller. The constructor builds the terrain once from a height function, while the
 * floating solids are rebuilt from the scene clock on each request. Message records keys, drags
 * and window events; Update then advances the clock and camera and answers 1 when a frame should
 * be drawn. The renderer must report that frame through FrameDrawn, because Update compares the
 * stored size and frame count on its next call.
 */
#include "DemoWorld.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace DemoGame {

namespace {

constexpr float kSpacing = 1.6f;  // world units between terrain vertices
constexpr unsigned kFrameMs = 15; // about 60 frames per second
constexpr std::size_t kShownPairs = 10;
const Vec3 kSun = Normalize({-0.5f, 0.8f, 0.35f});

// The island factor falls from 1 at the centre to 0 at a radius of 51.2 units, so the land sinks
// to -3 there and stays at -3 beyond. At the origin the hills give 1.2, and 1.2 + 9 - 3 = 7.2. The
// terrain, the camera's floor and the crystal's position all use this function, so a change here
// moves them together.
float Height(float x, float z) {
    const float fromCentre = std::sqrt(x * x + z * z) / (kGrid * kSpacing * 0.5f);
    const float island = 1.0f - std::min(1.0f, fromCentre * fromCentre);
    const float hills = 5.0f * std::sin(x * 0.11f) * std::cos(z * 0.09f) + 2.5f * std::sin(x * 0.31f + z * 0.17f) +
                        1.2f * std::cos(z * 0.43f - x * 0.27f);
    return hills * island + 9.0f * island - 3.0f;
}

// slope is the y part of the unit normal: 1 on level ground, less on steep ground. The order of
// the tests matters, since the two lowest bands ignore steepness and the higher ones are reached
// only by ground with a slope of at least 0.75.
Vec3 GroundColour(float height, float slope) {
    if (height < 0.0f) return {0.16f, 0.38f, 0.62f};
    if (height < 0.8f) return {0.80f, 0.74f, 0.52f};
    if (slope < 0.75f) return {0.46f, 0.43f, 0.40f};
    if (height < 7.5f) return {0.30f + height * 0.01f, 0.56f, 0.24f};
    if (height < 10.5f) return {0.50f, 0.47f, 0.43f};
    return {0.95f, 0.96f, 0.98f};
}

// A solid from its corners and faces, turned by angle about y, tilted and placed at centre,
// each face lit by the sun with a highlight towards the eye.
void AddSolid(std::vector<Face>& out, const std::vector<Vec3>& corners, const std::vector<std::array<int, 3>>& faces,
              Vec3 centre, float angle, float tilt, Vec3 colour, Vec3 eye) {
    std::vector<Vec3> world(corners.size());
    const float c = std::cos(angle), s = std::sin(angle), ct = std::cos(tilt), st = std::sin(tilt);
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const Vec3 p = corners[k];
        // The turn about y comes before the tilt about x; in the other order the tilt axis would
        // turn along with the solid.
        const Vec3 turned = {p.x * c + p.z * s, p.y, -p.x * s + p.z * c};
        world[k] = Vec3{turned.x, turned.y * ct - turned.z * st, turned.y * st + turned.z * ct} + centre;
    }
    for (const auto& f : faces) {
        // The sign of the normal depends on the order of the corners: swapping two of them flips
        // it, and the face goes dark on its sunlit side.
        const Vec3 normal = Normalize(Cross(world[f[1]] - world[f[0]], world[f[2]] - world[f[0]]));
        const Vec3 toEye = Normalize(eye - world[f[0]]);
        const Vec3 half = Normalize(kSun + toEye);
        const float diffuse = std::max(0.0f, Dot(normal, kSun));
        const float shine = std::pow(std::max(0.0f, Dot(normal, half)), 24.0f);
        // The result may exceed 1, as a face square to the sun gets 1.1 times its colour plus the
        // highlight, so it has to be clamped when it is packed into a pixel.
        const Vec3 lit = colour * (0.3f + 0.8f * diffuse) + Vec3{1, 1, 1} * (0.7f * shine);
        out.push_back({{world[f[0]], world[f[1]], world[f[2]]}, lit});
    }
}

} // namespace

Vec3 SkyColour(float fromTop) {
    // The clamp comes first because a negative base with a fractional exponent gives NaN. The
    // exponent below 1 brings the horizon's colour in early: halfway down, the blend is already
    // about 0.62.
    return kSkyTop + (kSkyHorizon - kSkyTop) * std::pow(std::clamp(fromTop, 0.0f, 1.0f), 0.7f);
}

float Focal(int height) {
    // Half the height divided by the tangent of half the viewing angle: 720 rows give 360 / 0.700,
    // about 514 pixels.
    return height * 0.5f / std::tan(35.0f * kPi / 180.0f);
}

Vec3 Fogged(Vec3 colour, float depth) {
    // No fog up to a depth of 35, half at 70, and a ceiling of 0.85 from 94.5 on, so distant
    // ground keeps a trace of its own colour.
    const float fog = std::clamp((depth - 35.0f) / 70.0f, 0.0f, 0.85f);
    return colour + (kSkyHorizon - colour) * fog;
}

std::string Utf8(const char16_t* text) {
    std::string out;
    // A null pointer yields an empty string, which Setup relies on for a missing key or value.
    for (; text != nullptr && *text != 0; ++text) {
        char32_t c = *text;
        // Looking at text[1] stays inside the string, since at worst it is the terminator, which
        // fails the test. The pair D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Half of a pair on its own has no UTF-8 form, so the replacement character stands in
            // for it.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte carries the top bits and each following byte six more: E9 becomes C3
            // A9.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

World::World(YalmoHostWindow* host) : mHost(host) {
    mGround.resize(kGrid * kGrid);
    mGroundColour.resize(kGrid * kGrid);
    // Centres the grid on the origin: 63 steps of 1.6 run from -50.4 to 50.4 on both axes.
    const float half = (kGrid - 1) * kSpacing * 0.5f;
    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i) {
            const float x = i * kSpacing - half, z = j * kSpacing - half;
            // Everything deeper than -0.4 is raised to one level sheet, which stays below 0 and so
            // gets the lowest colour band. Move uses the same floor for the camera; change both
            // together.
            mGround[j * kGrid + i] = {x, std::max(Height(x, z), -0.4f), z};
        }
    // A second pass, because a vertex's normal needs the heights of neighbours that the first pass
    // may not have reached yet.
    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i) {
            const Vec3& p = mGround[j * kGrid + i];
            // At the border the missing neighbour is replaced by the vertex itself. The difference
            // then spans one step instead of two, which alters its length but not the way the
            // normal is found.
            const Vec3 dx = mGround[j * kGrid + std::min(i + 1, kGrid - 1)] - mGround[j * kGrid + std::max(i - 1, 0)];
            const Vec3 dz = mGround[std::min(j + 1, kGrid - 1) * kGrid + i] - mGround[std::max(j - 1, 0) * kGrid + i];
            // dz before dx makes the normal point up; the other order would turn it downwards,
            // away from the sun.
            const Vec3 normal = Normalize(Cross(dz, dx));
            const float light = 0.35f + 0.75f * std::max(0.0f, Dot(normal, kSun));
            mGroundColour[j * kGrid + i] = GroundColour(p.y, normal.y) * light;
        }
}

void World::Basis(Vec3& right, Vec3& up, Vec3& forward) const {
    // At zero yaw and pitch the camera looks along +z with +x to its right. A growing yaw turns it
    // towards +x, a growing pitch lifts the view, and right stays level, so there is no roll.
    const float cy = std::cos(mYaw), sy = std::sin(mYaw), cp = std::cos(mPitch), sp = std::sin(mPitch);
    right = {cy, 0, -sy};
    up = {-sy * sp, cp, -cy * sp};
    forward = {sy * cp, sp, cy * cp};
}

Vec3 World::View(Vec3 p) const {
    Vec3 right, up, forward;
    Basis(right, up, forward);
    const Vec3 d = p - mCamera;
    return {Dot(right, d), Dot(up, d), Dot(forward, d)};
}

void World::Solids(std::vector<Face>& out) const {
    static const std::vector<Vec3> crystal = {{0, 3.2f, 0},  {0, -3.2f, 0}, {1.6f, 0, 0},
                                              {-1.6f, 0, 0}, {0, 0, 1.6f},  {0, 0, -1.6f}};
    // The corner order of each face makes the normal computed in AddSolid point outward; keep it
    // when editing these tables and those of the cube.
    static const std::vector<std::array<int, 3>> crystalFaces = {{0, 4, 2}, {0, 2, 5}, {0, 5, 3}, {0, 3, 4},
                                                                 {1, 2, 4}, {1, 5, 2}, {1, 3, 5}, {1, 4, 3}};
    static const std::vector<Vec3> cube = {{-0.7f, -0.7f, -0.7f}, {0.7f, -0.7f, -0.7f}, {0.7f, 0.7f, -0.7f},
                                           {-0.7f, 0.7f, -0.7f},  {-0.7f, -0.7f, 0.7f}, {0.7f, -0.7f, 0.7f},
                                           {0.7f, 0.7f, 0.7f},    {-0.7f, 0.7f, 0.7f}};
    static const std::vector<std::array<int, 3>> cubeFaces = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7},
                                                              {0, 1, 5}, {0, 5, 4}, {3, 6, 2}, {3, 7, 6},
                                                              {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
    out.clear();
    const float t = static_cast<float>(mTime);
    // The ground at the origin is 7.2 high, so the crystal floats around 14.2 and bobs by 0.8
    // either way.
    const Vec3 centre = {0, Height(0, 0) + 7.0f + 0.8f * std::sin(t * 1.3f), 0};
    AddSolid(out, crystal, crystalFaces, centre, t * 0.9f, 0.0f, {0.95f, 0.72f, 0.22f}, mCamera);
    const Vec3 colours[3] = {{0.85f, 0.25f, 0.30f}, {0.25f, 0.70f, 0.90f}, {0.55f, 0.85f, 0.35f}};
    for (int k = 0; k < 3; ++k) {
        // The cubes share one circle of radius 6, a third of a turn apart.
        const float orbit = t * 0.7f + k * 2.0f * kPi / 3.0f;
        AddSolid(out, cube, cubeFaces,
                 centre + Vec3{6.0f * std::cos(orbit), 0.6f * std::sin(t * 2 + k), 6.0f * std::sin(orbit)}, -t * 1.7f,
                 t * 0.8f + k, colours[k], mCamera);
    }
}

Hud World::MakeHud(const std::string& title, int width, int height) const {
    Hud hud;
    // The same size on the screen at any scale: the frame has scale device pixels per logical one.
    const int scale = Scale();
    // The font doubles once the logical width reaches 900. A frame 1920 wide at scale 2 is 960
    // logical pixels, giving 4; one 1600 wide gives 2. Scale returns at least 1, so the division
    // is defined.
    hud.mScale = (width / scale >= 900 ? 2 : 1) * scale;
    const int line = 10 * hud.mScale;
    // Must equal the number of add calls below, four of which are unconditional, or the text and
    // its panel no longer fit each other.
    const int lines = 4 + static_cast<int>(std::min(mPairs.size(), kShownPairs)) + (mStatus.empty() ? 0 : 1);
    hud.mPanelX = 8 * scale;
    hud.mPanelY = 8 * scale;
    hud.mPanelWidth = 64 * 6 * hud.mScale;
    // The extra line is split into half a line above and half below the text. Three pairs without
    // a status make 7 lines, so at a font scale of 2 the panel is 8 * 20 = 160 pixels high.
    hud.mPanelHeight = (lines + 1) * line;
    int y = hud.mPanelY + line / 2;
    auto add = [&](std::string text, std::uint32_t colour) {
        hud.mLines.push_back({16 * scale, y, std::move(text), colour});
        y += line;
    };
    char text[128];
    add(title, 0xFFFFD27A);
    std::snprintf(text, sizeof(text), "FRAME %lu   %.0f FPS   %dX%d", mFrames, mFps, width, height);
    add(text, 0xFFFFFFFF);
    add("WASD/ARROWS MOVE, DRAG TO LOOK, ESC: PORTAL, Q: QUIT", 0xFFB8D8F0);
    std::snprintf(text, sizeof(text), "ENVIRONMENT: %zu PAIRS", mPairs.size());
    add(text, 0xFFFFFFFF);
    for (std::size_t k = 0; k < std::min(mPairs.size(), kShownPairs); ++k) {
        std::string pair = "  " + mPairs[k].first + " = " + mPairs[k].second;
        if (pair.size() > 60) pair = pair.substr(0, 57) + "...";
        add(pair, 0xFFD0FFD0);
    }
    if (!mStatus.empty()) add(mStatus, 0xFFFF9090);
    return hud;
}

void World::Move(float elapsed) {
    const float speed = 14.0f * elapsed, turn = 1.6f * elapsed;
    // Pitch is left out, so walking stays level wherever the camera looks. Both directions are
    // taken before the turn keys act, so a turn affects the walk from the next call on.
    const Vec3 forward = {std::sin(mYaw), 0, std::cos(mYaw)};
    const Vec3 right = {std::cos(mYaw), 0, -std::sin(mYaw)};
    if (mKeys[YALMO_VK_LEFT]) mYaw -= turn;
    if (mKeys[YALMO_VK_RIGHT]) mYaw += turn;
    if (mKeys['W'] || mKeys[YALMO_VK_UP]) mCamera = mCamera + forward * speed;
    if (mKeys['S'] || mKeys[YALMO_VK_DOWN]) mCamera = mCamera - forward * speed;
    if (mKeys['A']) mCamera = mCamera - right * speed;
    if (mKeys['D']) mCamera = mCamera + right * speed;
    if (mKeys[YALMO_VK_SPACE]) mCamera.y += speed;
    if (mKeys[YALMO_VK_SHIFT]) mCamera.y -= speed;
    // About 71.7 units, somewhat beyond the terrain's edge at 50.4.
    const float limit = kGrid * kSpacing * 0.7f;
    mCamera.x = std::clamp(mCamera.x, -limit, limit);
    mCamera.z = std::clamp(mCamera.z, -limit, limit);
    // Comes after x and z are settled, since the floor depends on them. The ground cannot rise
    // above 14.7, so the lower bound stays under 40, as std::clamp requires.
    mCamera.y = std::clamp(mCamera.y, std::max(Height(mCamera.x, mCamera.z), -0.4f) + 1.5f, 40.0f);
}

bool World::FrameSize(int& width, int& height) const {
    // A caller that gets false sees 0 x 0 rather than stale values.
    width = height = 0;
    int32_t w = 0, h = 0;
    // A launcher of version 2 tells the device pixels: frames of that size stay sharp on a HiDPI
    // desktop. An older one knows only the logical size and scales the frames up.
    const bool known = YALMO_HOST_HAS(mHost, getPixelSize) && mHost->getPixelSize != nullptr
                           ? mHost->getPixelSize(mHost, &w, &h, nullptr) != 0
                           : mHost->getClientSize != nullptr && mHost->getClientSize(mHost, &w, &h) != 0;
    if (!known || w <= 0 || h <= 0) return false;
    width = w;
    height = h;
    // Each side is capped separately, so 5000 x 2000 becomes 4096 x 2000.
    width = std::min(width, kMaxSide);
    height = std::min(height, kMaxSide);
    return true;
}

int World::Scale() const {
    int32_t scale = 1;
    if (!YALMO_HOST_HAS(mHost, getPixelSize) || mHost->getPixelSize == nullptr ||
        !mHost->getPixelSize(mHost, nullptr, nullptr, &scale))
        return 1;
    // The lower bound matters to MakeHud, which divides by this value.
    return std::clamp<int>(scale, 1, 8);
}

void World::FrameDrawn(int width, int height) {
    // Once this is above 0, Update stops treating the first frame as overdue and starts pacing.
    ++mFrames;
    mWidth = width;
    mHeight = height;
}

void World::Kick() {
    YalmoInvoke invoke{};
    invoke.structSize = sizeof(invoke);
    invoke.count = 0;
    invoke.result = -1;
    // invoke lives on the stack and the command's text belongs to mKick, so both pointers must be
    // used only during this call.
    mHost->sendMessage(mHost, YALMO_WM_INVOKE, reinterpret_cast<uintptr_t>(mKick.c_str()),
                       reinterpret_cast<intptr_t>(&invoke));
    mStatus = "LOGGING OFF...";
}

void World::Setup(const char16_t* key, const char16_t* value) {
    const std::string k = Utf8(key), v = Utf8(value);
    // The script may name its own kick command.
    if (k == "kick" || k == "kickfunc") mKick = value != nullptr ? value : u"";
    // Pairs are appended without a search for the key: a repeated key is listed twice, while for
    // the kick command the last one wins.
    mPairs.emplace_back(k, v);
}

int32_t World::Update(uint32_t elapsedMs) {
    const bool inactive = mInactive;
    // Cleared on each update, so the pause lasts only as long as a fresh deactivation message
    // arrives before every call.
    mInactive = false;
    int width = 0, height = 0;
    if (FrameSize(width, height) && (width != mWidth || height != mHeight)) mChanged = true;
    if (inactive) {
        // Paused: time stands still, only a change is drawn.
        if (!mChanged) return 0;
        mChanged = false;
        return 1;
    }
    // After a long stall the scene moves on by a quarter of a second at most: a gap of 2000 ms
    // moves the camera 3.5 units, not 28.
    const unsigned step = std::min<uint32_t>(elapsedMs, 250);
    mTime += step / 1000.0;
    Move(step / 1000.0f);
    mAccumulated += step;
    // With updates 10 ms apart the first is skipped and the second, at 20 ms, is due. The first
    // frame and changes do not wait.
    if (mAccumulated < kFrameMs && mFrames != 0 && !mChanged) return 0;
    mAccumulated = 0;
    mChanged = false;
    ++mFpsFrames;
    // The rate is averaged over at least half a second of scene time, which stands still during a
    // pause: 30 frames in 0.5 s show as 60.
    if (mTime - mFpsTime >= 0.5) {
        mFps = static_cast<float>(mFpsFrames / (mTime - mFpsTime));
        mFpsFrames = 0;
        mFpsTime = mTime;
    }
    return 1;
}

int32_t World::Message(uint32_t message, uintptr_t first, intptr_t second) {
    // Input that changes what is shown sets mChanged, so it is drawn also while the scene
    // stands still.
    switch (message) {
    case YALMO_WM_SIZE:
    case YALMO_WM_PAINT: mChanged = true; return 0;
    case YALMO_WM_KEYDOWN:
        mChanged = true;
        if (first == YALMO_VK_ESCAPE) {
            Kick();
        } else if (first == 'Q') {
            mStatus = "CLOSING...";
            mHost->postMessage(mHost, YALMO_WM_CLOSEREQUEST, 0, 0);
        }
        // The bound keeps larger key codes from indexing past the table.
        if (first < 256) mKeys[first] = true;
        return 0;
    case YALMO_WM_KEYUP:
        if (first < 256) mKeys[first] = false;
        return 0;
    case YALMO_WM_ACTIVATE:
        if (first == 0) {
            // A key released while another window has the focus may send no key-up here, and would
            // otherwise keep the camera moving on return.
            std::fill(std::begin(mKeys), std::end(mKeys), false);
            mInactive = true;
        }
        return 0;
    case YALMO_WM_LBUTTONDOWN:
    case YALMO_WM_RBUTTONDOWN:
        mChanged = true;
        mDragging = true;
        mDragX = YALMO_PARAM_X(second);
        mDragY = YALMO_PARAM_Y(second);
        return 0;
    case YALMO_WM_LBUTTONUP:
    case YALMO_WM_RBUTTONUP: mDragging = false; return 0;
    case YALMO_WM_MOUSEMOVE:
        // The button state is checked as well, so a release that went unnoticed does not leave the
        // view stuck to the pointer.
        if (mDragging && (first & (YALMO_MK_LBUTTON | YALMO_MK_RBUTTON))) {
            const int x = YALMO_PARAM_X(second), y = YALMO_PARAM_Y(second);
            mYaw += (x - mDragX) * 0.006f;
            // y grows downwards, hence the minus: dragging up looks up. The limits stop short of
            // the vertical at about 1.57.
            mPitch = std::clamp(mPitch - (y - mDragY) * 0.006f, -1.2f, 1.0f);
            mDragX = x;
            mDragY = y;
            mChanged = true;
        }
        return 0;
    case YALMO_WM_MOUSEWHEEL: {
        // The cast restores the sign: 0xFF88 is -120, one notch back, or 3 units.
        const float notches = static_cast<int16_t>(YALMO_HIWORD(first)) / 120.0f;
        mCamera = mCamera + Vec3{std::sin(mYaw), 0, std::cos(mYaw)} * (notches * 3.0f);
        // With no elapsed time the keys move nothing; the call only applies the camera's limits to
        // the new position.
        Move(0);
        mChanged = true;
        return 0;
    }
    case YALMO_WM_GAMEREFRESH:
        mStatus = "REFRESHED";
        mChanged = true;
        return 0;
    default: return 0;
    }
}

} // namespace DemoGame
