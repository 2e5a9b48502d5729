#pragma once
// A small scene drawn for one eye view, the same way into any target: a clear colour and a
// triangle of three colours two metres in front of the eye, through the view's own
// asymmetric frustum. Tests draw it through a headset device and through the desktop device
// and compare the pictures. REQUIRES: a current context with the engine's entry points.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include <gtest/gtest.h>

#include "misc/sha256.h"

#include "sbframework/sbgl/gl.h"
#include "sbframework/sbvr/eyeview.h"
#include "sbframework/sbvr/nullvr.h"

namespace LvTest
{

// shift moves the triangle in the eye's axes (frames that must differ from one another).
inline void DrawEyeScene(const SB::VR::EyeView& view, const glm::vec3& shift = glm::vec3(0.0f))
{
    static const char* vertexSource = "#version 330 core\n"
                                      "layout(location = 0) in vec3 position;\n"
                                      "layout(location = 1) in vec3 colour;\n"
                                      "uniform mat4 viewProjection;\n"
                                      "out vec3 vColour;\n"
                                      "void main() { vColour = colour; gl_Position = viewProjection * vec4(position, 1.0); }\n";
    static const char* fragmentSource = "#version 330 core\n"
                                        "in vec3 vColour;\n"
                                        "out vec4 fragColour;\n"
                                        "void main() { fragColour = vec4(vColour, 1.0); }\n";
    auto compile = [](GLenum type, const char* source) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource);
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof(log), nullptr, log);
        ADD_FAILURE() << "the eye scene's program did not link: " << log;
    }

    // The triangle in the eye's own axes (x right, y up, -z ahead), carried into the scene.
    const glm::mat4 eyeToScene = glm::translate(glm::mat4(1.0f), view.eyePosition) * view.eyeMatrix;
    const glm::vec3 corners[3] = {{-0.6f, -0.5f, -2.0f}, {0.7f, -0.3f, -2.0f}, {0.1f, 0.6f, -2.0f}};
    float vertices[3][6];
    const float colours[3][3] = {{0.9f, 0.1f, 0.1f}, {0.1f, 0.8f, 0.2f}, {0.2f, 0.3f, 0.9f}};
    for (int i = 0; i < 3; ++i)
    {
        const glm::vec4 p = eyeToScene * glm::vec4(corners[i] + shift, 1.0f);
        for (int j = 0; j < 3; ++j)
        {
            vertices[i][j] = p[j];
            vertices[i][3 + j] = colours[i][j];
        }
    }
    const float n = 0.1f;
    const glm::mat4 projection = glm::frustum(-view.tanLeft * n, view.tanRight * n, -view.tanDown * n, view.tanUp * n, n, 100.0f);
    const glm::mat4 viewProjection = projection * glm::inverse(eyeToScene);

    glViewport(0, 0, view.width, view.height);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glClearColor(0.25f, 0.3f, 0.35f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "viewProjection"), 1, GL_FALSE, &viewProjection[0][0]);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    glUseProgram(0);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    glDeleteProgram(program);
}

// Draws the scene into both eyes of a device (BeginEye, the scene, EndEye), keeping the views.
inline void DrawEyeScenes(SB::VR::IDevice& device, SB::VR::EyeView views[2], const glm::vec3& shift = glm::vec3(0.0f))
{
    for (int eye = 0; eye < 2; ++eye)
    {
        device.BeginEye(eye, views[eye]);
        DrawEyeScene(views[eye], shift);
        device.EndEye(eye);
    }
}

// The largest difference of any channel between two pictures of equal size, and how many
// pixels differ by more than tolerance.
struct PictureDifference
{
    int largest = 0;
    size_t beyond = 0;
};
inline PictureDifference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance)
{
    PictureDifference result;
    if (a.size() != b.size())
    {
        result.largest = 256;
        return result;
    }
    for (size_t i = 0; i < a.size(); i += 4)
    {
        int largest = 0;
        for (size_t c = 0; c < 3; ++c)
            largest = std::max(largest, std::abs(int(a[i + c]) - int(b[i + c])));
        result.largest = std::max(result.largest, largest);
        if (largest > tolerance)
            ++result.beyond;
    }
    return result;
}

// Reads an RGBA8 colour texture through a framebuffer of its own, bottom row first.
inline std::vector<uint8_t> TexturePixels(uint32_t texture, int width, int height)
{
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return pixels;
}

// The desktop device drawing the same scene for a view at the view's size ("MSAA" as set);
// what it copies into the window.
inline std::vector<uint8_t> DesktopPicture(const SB::VR::EyeView& view)
{
    GLuint window = 0, texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, view.width, view.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &window);
    glBindFramebuffer(GL_FRAMEBUFFER, window);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    NullVR desktop;
    desktop.Init(view.width, view.height);
    desktop.CreateEyeTargets();
    desktop.SetMirrorFramebuffer(window);
    SB::VR::EyeView own;
    desktop.BeginEye(0, own);
    DrawEyeScene(view);
    if (desktop.IsMultisampled())
        desktop.EndEyeMultisampled(0, 4);
    else
        desktop.EndEye(0);
    std::vector<uint8_t> pixels = TexturePixels(texture, view.width, view.height);
    glDeleteFramebuffers(1, &window);
    glDeleteTextures(1, &texture);
    return pixels;
}

// Pixels of the picture that are not the scene's clear colour.
inline size_t SceneCoverage(const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& background)
{
    size_t count = 0;
    for (size_t i = 0; i + 3 < pixels.size() && background.size() >= 3; i += 4)
        if (std::abs(int(pixels[i]) - int(background[0])) > 8 || std::abs(int(pixels[i + 2]) - int(background[2])) > 8)
            ++count;
    return count;
}

// A stand-in for the window: an RGBA8 texture behind a framebuffer of its own.
struct TestWindow
{
    GLuint framebuffer = 0;
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    TestWindow(int w, int h) : width(w), height(h)
    {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~TestWindow()
    {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
};

// One SHA-256 digest of a frame's pictures (both eyes, then the window, their RGBA bytes in
// turn): a frame path made leaner must leave every byte of each.
inline std::string FrameDigest(const std::vector<std::vector<uint8_t>>& pictures)
{
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& picture : pictures)
        bytes.insert(bytes.end(), picture.begin(), picture.end());
    return sha256(bytes.data(), bytes.size());
}

} // namespace LvTest
