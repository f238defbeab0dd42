// The demo's world drawn with OpenGL ES 2: the sky as a gradient, the terrain from buffers
// uploaded once and fogged in the vertex shader, the floating shapes streamed each frame, and
// the head-up display's panel and text as quads in pixel coordinates. Every call needs the
// context current.
#pragma once

#include "DemoWorld.h"

#include <GLES2/gl2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace DemoGame {

class GlScene {
public:
    // Compiles the programs and uploads the terrain; false with the reason in error.
    bool Create(const World& world, std::string& error);
    // Frees what Create made.
    void Destroy();
    // One frame of width x height pixels (the window's size) with its display.
    void Draw(const World& world, int width, int height, const Hud& hud);
    // The GL_RENDERER text in capitals (the display's font has no small letters).
    const std::string& Renderer() const { return mRenderer; }

private:
    // A vertex of the pixel-space overlay.
    struct Flat {
        float mX, mY;
        std::uint8_t mColour[4];
    };
    void Quad(float x, float y, float width, float height, std::uint32_t argb, std::uint8_t alpha);
    void DrawFlat(const std::vector<Flat>& vertices, int width, int height);

    GLuint mSceneProgram = 0;
    GLint mTransform = -1, mDepthRow = -1, mHorizon = -1;
    GLuint mFlatProgram = 0;
    GLint mSize = -1;
    GLuint mTerrain = 0, mTerrainIndices = 0, mStream = 0;
    GLsizei mTerrainCount = 0;
    std::vector<Face> mFaces;
    std::vector<float> mSolid;
    std::vector<Flat> mFlat;
    std::string mRenderer;
};

} // namespace DemoGame
