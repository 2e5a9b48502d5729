#version 330 core
// A menu panel on a cylinder section around the viewer: the grid's (u, v) becomes the angle
// t = (2u - 1) u_angle and the height y = (2v - 1) u_size.y on the cylinder of radius
// u_size.x, whose axis is the panel frame's y axis; the panel's centre lies at (0, 0, -r).
in vec2 a_uv;

uniform mat4 u_WVP;
uniform vec2 u_size;
uniform float u_angle;

out vec2 v_uv;

void main()
{
    float t = (2.0 * a_uv.x - 1.0) * u_angle;
    float y = (2.0 * a_uv.y - 1.0) * u_size.y;
    gl_Position = u_WVP * vec4(u_size.x * sin(t), y, -u_size.x * cos(t), 1.0);
    v_uv = a_uv;
}
