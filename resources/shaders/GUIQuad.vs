#version 330 core
// GUI quads: the unit quad's corners (-1 to 1) are scaled, rotated and moved onto the element
// by u_local2dTransform, then carried to clip space by the view's matrix (u_WVP; the GUI
// proxies have an identity world matrix).
in vec2 a_pos;
in vec2 a_uv;

uniform mat3 u_local2dTransform;
uniform mat4 u_WVP;
uniform vec4 u_color;
uniform vec2 u_uv0;
uniform vec2 u_uvt;

out vec2 v_uv;
out vec4 v_color;

void main()
{
    vec3 position = u_local2dTransform * vec3(a_pos, 1.0);
    gl_Position = u_WVP * vec4(position.xy, 0.0, 1.0);
    v_uv = u_uv0 + a_uv * u_uvt;
    v_color = u_color;
}
