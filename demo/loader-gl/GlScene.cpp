/*
 * Draws each frame in three passes over one another: a sky that covers the window, depth-tested
 * world geometry, and a blended head-up display. Create has to succeed before Draw, since it links
 * the two programs and fills the terrain buffers; Destroy releases both. Sky and display are
 * collected in mFlat as pixel coordinates and sent by DrawFlat, while terrain and shapes pass
 * through the scene program's camera transform. The one stream buffer is refilled for sky, shapes
 * and display in turn, so each upload has to be drawn before the next replaces it.
 */
#include "GlScene.h"

#include "DemoFont.h"

#include <algorithm>
#include <cctype>

namespace DemoGame {

namespace {

// View depths that land on clip depth -1 and 1. kNear has to stay above zero: at zero the term b
// in Draw vanishes and all points get the same depth.
constexpr float kNear = 0.2f;
constexpr float kFar = 500.0f;
constexpr int kSkyBands = 48; // the sky's curve drawn as bands of linear gradients

// Fog grows with the depth along the view direction, worked out per vertex: none up to 35, half at
// 70, and held at 0.85 from 94.5 on, so distant ground never fades out completely.
const char* const kSceneVertex = R"(
attribute vec3 aPosition;
attribute vec3 aColour;
uniform mat4 uTransform;
uniform vec4 uDepthRow;
uniform vec3 uHorizon;
varying vec3 vColour;
void main() {
    vec4 p = vec4(aPosition, 1.0);
    float fog = clamp((dot(uDepthRow, p) - 35.0) / 70.0, 0.0, 0.85);
    vColour = mix(aColour, uHorizon, fog);
    gl_Position = uTransform * p;
})";
// Turns pixels, counted from the top left, into clip space, where y points up. In a window 800
// wide, x = 200 becomes -0.5; y = 0 becomes 1, the top edge.
const char* const kFlatVertex = R"(
attribute vec2 aPosition;
attribute vec4 aColour;
uniform vec2 uSize;
varying vec4 vColour;
void main() {
    vColour = aColour;
    gl_Position = vec4(aPosition.x / uSize.x * 2.0 - 1.0, 1.0 - aPosition.y / uSize.y * 2.0, 0.0, 1.0);
})";
const char* const kSceneFragment = R"(
precision mediump float;
varying vec3 vColour;
void main() {
    gl_FragColor = vec4(vColour, 1.0);
})";
const char* const kFlatFragment = R"(
precision mediump float;
varying vec4 vColour;
void main() {
    gl_FragColor = vColour;
})";

// Returns 0 on failure, a name GL never gives a shader, so callers can test for it. The log is cut
// to fit its buffer and has to be read before the shader is deleted.
GLuint Compile(GLenum kind, const char* source, std::string& error) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    char log[256] = {};
    glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
    error = std::string("SHADER: ") + log;
    glDeleteShader(shader);
    return 0;
}

// A program whose attribute 0 is the position and 1 the colour.
GLuint Link(const char* vertex, const char* fragment, std::string& error) {
    const GLuint vs = Compile(GL_VERTEX_SHADER, vertex, error);
    // Skipped when the vertex shader failed, which keeps that first message in error.
    const GLuint fs = vs != 0 ? Compile(GL_FRAGMENT_SHADER, fragment, error) : 0;
    if (fs == 0) {
        // Covers both failures, as GL ignores the deletion of name 0.
        glDeleteShader(vs);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Bindings count only from the next link on, so they come before glLinkProgram. Fixed slots
    // let both programs use the same two enabled arrays.
    glBindAttribLocation(program, 0, "aPosition");
    glBindAttribLocation(program, 1, "aColour");
    glLinkProgram(program);
    // Attached shaders are only marked here; GL frees them together with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    char log[256] = {};
    glGetProgramInfoLog(program, sizeof(log), nullptr, log);
    error = std::string("PROGRAM: ") + log;
    glDeleteProgram(program);
    return 0;
}

// Rounds to the nearest byte, so 0.5 gives 128; the clamp keeps the cast within range.
std::uint8_t Channel(float value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
}

} // namespace

// On failure, whatever was already made stays in the members, for Destroy to free.
bool GlScene::Create(const World& world, std::string& error) {
    mSceneProgram = Link(kSceneVertex, kSceneFragment, error);
    mFlatProgram = mSceneProgram != 0 ? Link(kFlatVertex, kFlatFragment, error) : 0;
    if (mFlatProgram == 0) return false;
    mTransform = glGetUniformLocation(mSceneProgram, "uTransform");
    mDepthRow = glGetUniformLocation(mSceneProgram, "uDepthRow");
    mHorizon = glGetUniformLocation(mSceneProgram, "uHorizon");
    mSize = glGetUniformLocation(mFlatProgram, "uSize");

    // The terrain: positions and colours interleaved, two triangles per grid cell.
    const std::vector<Vec3>& ground = world.Ground();
    // One index walks both lists, so there has to be a colour for each ground point.
    const std::vector<Vec3>& colours = world.GroundColours();
    std::vector<float> vertices;
    vertices.reserve(ground.size() * 6);
    for (std::size_t k = 0; k < ground.size(); ++k)
        vertices.insert(vertices.end(),
                        {ground[k].x, ground[k].y, ground[k].z, colours[k].x, colours[k].y, colours[k].z});
    std::vector<GLushort> indices;
    for (int j = 0; j + 1 < kGrid; ++j)
        for (int i = 0; i + 1 < kGrid; ++i) {
            // Corner numbers run row by row. With a kGrid of 4, the cell i = 1, j = 2 has a = 9, b
            // = 10, c = 13, d = 14 and gives the triangles 9, 13, 10 and 10, 13, 14. Sixteen-bit
            // indices limit kGrid to 256.
            const auto a = static_cast<GLushort>(j * kGrid + i);
            const auto b = static_cast<GLushort>(a + 1), c = static_cast<GLushort>(a + kGrid);
            const auto d = static_cast<GLushort>(c + 1);
            indices.insert(indices.end(), {a, c, b, b, c, d});
        }
    mTerrainCount = static_cast<GLsizei>(indices.size());
    GLuint buffers[3] = {};
    glGenBuffers(3, buffers);
    mTerrain = buffers[0];
    mTerrainIndices = buffers[1];
    mStream = buffers[2];
    glBindBuffer(GL_ARRAY_BUFFER, mTerrain);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mTerrainIndices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLushort)), indices.data(),
                 GL_STATIC_DRAW);
    if (const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) {
        mRenderer = renderer;
        // toupper is undefined for negative values, which a plain char may hold, hence the cast to
        // unsigned char.
        for (char& c : mRenderer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // GL keeps an error until it is read, so one check after the uploads covers them all.
    if (glGetError() != GL_NO_ERROR) {
        error = "UPLOADING THE TERRAIN FAILED";
        return false;
    }
    return true;
}

// GL ignores name 0, so this may follow a Create that stopped early, and a second call does
// nothing.
void GlScene::Destroy() {
    const GLuint buffers[3] = {mTerrain, mTerrainIndices, mStream};
    glDeleteBuffers(3, buffers);
    glDeleteProgram(mSceneProgram);
    glDeleteProgram(mFlatProgram);
    mTerrain = mTerrainIndices = mStream = mSceneProgram = mFlatProgram = 0;
}

// Only appends to mFlat; nothing shows until DrawFlat. The top byte of argb is ignored, and
// opacity comes from alpha alone.
void GlScene::Quad(float x, float y, float width, float height, std::uint32_t argb, std::uint8_t alpha) {
    const std::uint8_t r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
    const Flat corners[4] = {{x, y, {r, g, b, alpha}},
                             {x + width, y, {r, g, b, alpha}},
                             {x, y + height, {r, g, b, alpha}},
                             {x + width, y + height, {r, g, b, alpha}}};
    mFlat.insert(mFlat.end(), {corners[0], corners[1], corners[2], corners[2], corners[1], corners[3]});
}

// Relies on Draw having enabled attribute arrays 0 and 1.
void GlScene::DrawFlat(const std::vector<Flat>& vertices, int width, int height) {
    glUseProgram(mFlatProgram);
    glUniform2f(mSize, static_cast<float>(width), static_cast<float>(height));
    glBindBuffer(GL_ARRAY_BUFFER, mStream);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Flat)), vertices.data(),
                 GL_STREAM_DRAW);
    // An attribute pointer refers to the buffer bound at the time of the call, so mStream is bound
    // first.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Flat), reinterpret_cast<const void*>(offsetof(Flat, mX)));
    // GL_TRUE scales the bytes 0 to 255 to 0.0 to 1.0 for the shader.
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Flat),
                          reinterpret_cast<const void*>(offsetof(Flat, mColour)));
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
}

// Width and height have to be above zero, as both the projection and the flat program divide by
// them.
void GlScene::Draw(const World& world, int width, int height, const Hud& hud) {
    glViewport(0, 0, width, height);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glDisable(GL_BLEND);
    // With the test off no depth is written either, so the sky cannot hide the world drawn after
    // it.
    glDisable(GL_DEPTH_TEST);
    // glClear obeys the depth mask, so writing has to be on before it. Colour needs no clearing
    // because the sky covers the window.
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);

    // The sky, band by band down to the bottom of the window.
    mFlat.clear();
    for (int band = 0; band < kSkyBands; ++band) {
        // A band's bottom is computed just like the next one's top, so no gap opens between them.
        // At a height of 480, band 12 runs from 120 to 130.
        const float top = static_cast<float>(band) / kSkyBands, bottom = static_cast<float>(band + 1) / kSkyBands;
        const Vec3 upper = SkyColour(top), lower = SkyColour(bottom);
        const Flat a = {0, top * height, {Channel(upper.x), Channel(upper.y), Channel(upper.z), 255}};
        const Flat b = {static_cast<float>(width), top * height, {a.mColour[0], a.mColour[1], a.mColour[2], 255}};
        const Flat c = {0, bottom * height, {Channel(lower.x), Channel(lower.y), Channel(lower.z), 255}};
        const Flat d = {static_cast<float>(width), bottom * height, {c.mColour[0], c.mColour[1], c.mColour[2], 255}};
        mFlat.insert(mFlat.end(), {a, b, c, c, b, d});
    }
    DrawFlat(mFlat, width, height);

    // Camera space (x right, y up, z forward) to clip space, with the software renderer's field
    // of view; the fourth row is the depth the fog follows.
    Vec3 right, up, forward;
    world.Basis(right, up, forward);
    const Vec3 eye = world.Eye();
    // Dividing the focal length in pixels by half the height gives clip units; one equal to the
    // height would give f = 2.
    const float f = Focal(height) * 2.0f / height, aspect = static_cast<float>(width) / height;
    // Chosen so that the division by depth yields -1 at kNear and 1 at kFar: at depth 0.2, a * 0.2
    // + b is -0.2.
    const float a = (kFar + kNear) / (kFar - kNear), b = -2.0f * kFar * kNear / (kFar - kNear);
    const float rows[4][4] = {
        {right.x * f / aspect, right.y * f / aspect, right.z * f / aspect, -Dot(right, eye) * f / aspect},
        {up.x * f, up.y * f, up.z * f, -Dot(up, eye) * f},
        {forward.x * a, forward.y * a, forward.z * a, -Dot(forward, eye) * a + b},
        {forward.x, forward.y, forward.z, -Dot(forward, eye)}};
    // GL reads matrices column by column, and ES 2 does not transpose on upload, so rows[0][3]
    // goes to columns[12].
    float columns[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) columns[c * 4 + r] = rows[r][c];
    glUseProgram(mSceneProgram);
    glUniformMatrix4fv(mTransform, 1, GL_FALSE, columns);
    // The same row that supplies the perspective divisor, so fog and projection agree on depth.
    glUniform4fv(mDepthRow, 1, rows[3]);
    glUniform3f(mHorizon, kSkyHorizon.x, kSkyHorizon.y, kSkyHorizon.z);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);

    glBindBuffer(GL_ARRAY_BUFFER, mTerrain);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mTerrainIndices);
    glDrawElements(GL_TRIANGLES, mTerrainCount, GL_UNSIGNED_SHORT, nullptr);

    world.Solids(mFaces);
    mSolid.clear();
    for (const Face& face : mFaces)
        for (const Vec3& p : face.mCorners)
            mSolid.insert(mSolid.end(), {p.x, p.y, p.z, face.mColour.x, face.mColour.y, face.mColour.z});
    glBindBuffer(GL_ARRAY_BUFFER, mStream);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mSolid.size() * sizeof(float)), mSolid.data(),
                 GL_STREAM_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    // Six floats make one vertex: three of position, three of colour.
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(mSolid.size() / 6));
    glDisable(GL_DEPTH_TEST);

    // The display: the panel darkens what lies under it, then the text, runs of set font
    // pixels as one quad each.
    mFlat.clear();
    // Black at alpha 1 - mKeep leaves mKeep of the picture: 0.4 gives alpha 153, and 40 percent of
    // each colour remains.
    Quad(static_cast<float>(hud.mPanelX), static_cast<float>(hud.mPanelY), static_cast<float>(hud.mPanelWidth),
         static_cast<float>(hud.mPanelHeight), 0, Channel(1.0f - hud.mKeep));
    const int scale = hud.mScale;
    for (const Hud::Line& line : hud.mLines) {
        int x = line.mX;
        // NextChar advances i, so the loop has no step of its own.
        for (std::size_t i = 0; i < line.mText.size();) {
            const char32_t c = NextChar(line.mText, i);
            const std::uint8_t* glyph = Glyph(c);
            for (int gy = 0; gy < 7; ++gy)
                for (int gx = 0; gx < 5;) {
                    if (!(glyph[gy] & (0x10 >> gx))) {
                        ++gx;
                        continue;
                    }
                    // A row of 0x1B, pixels 11011, becomes two quads of two pixels instead of four
                    // single ones.
                    int run = 1;
                    while (gx + run < 5 && (glyph[gy] & (0x10 >> (gx + run)))) ++run;
                    Quad(static_cast<float>(x + gx * scale), static_cast<float>(line.mY + gy * scale),
                         static_cast<float>(run * scale), static_cast<float>(scale), line.mColour, 255);
                    gx += run;
                }
            // Five columns of glyph and one of space.
            x += 6 * scale;
        }
    }
    // Triangles in one draw call blend in order, so the text, appended after the panel, stays
    // undimmed on top.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    DrawFlat(mFlat, width, height);
    glDisable(GL_BLEND);
}

} // namespace DemoGame
