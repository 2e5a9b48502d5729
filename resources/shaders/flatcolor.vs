#version 330 core
// Flat-coloured geometry: each vertex position is carried to clip space by u_WVP.
layout(location = 0) in vec3 a_pos;

uniform mat4 u_WVP;

void main()
{
    gl_Position = u_WVP * vec4(a_pos, 1.0);
}
