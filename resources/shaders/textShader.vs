#version 330 core
// Glyph quads of the text engine. Positions arrive already scaled to the viewport (pixels x
// (2 / width, -2 / height)), measured from the top-left corner; colours are bytes 0 to 255.
in vec2 a_pos;
in vec2 a_uv;
in vec4 a_color;

out vec2 v_uv;
out vec4 v_color;

void main()
{
    gl_Position = vec4(a_pos + vec2(-1.0, 1.0), 0.0, 1.0);
    v_uv = a_uv;
    v_color = a_color / 255.0;
}
