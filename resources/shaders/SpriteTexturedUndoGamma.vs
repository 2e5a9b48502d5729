#version 330 core
// A radial menu icon: a GUI quad placed by u_local2dTransform and carried by u_WVP.
in vec2 a_pos;
in vec2 a_uv;

uniform mat3 u_local2dTransform;
uniform mat4 u_WVP;
uniform vec4 u_color;

out vec2 v_uv;
out vec4 v_color;

void main()
{
    vec3 position = u_local2dTransform * vec3(a_pos, 1.0);
    gl_Position = u_WVP * vec4(position.xy, 0.0, 1.0);
    v_uv = a_uv;
    v_color = u_color;
}
