#version 330 core
// The full-screen quad of the FXAA pass: clip-space positions as they are. The quad gives
// the bottom of the screen the texture coordinate v = 1, while the copied view's first row
// (v = 0) is its bottom: v is turned over so the image is filtered in place.
in vec2 a_pos;
in vec2 a_uv;

out vec2 v_uv;

void main()
{
    v_uv = vec2(a_uv.x, 1.0 - a_uv.y);
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
