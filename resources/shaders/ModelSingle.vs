#version 330 core
// Model geometry whose texture units 0 and 1 both hold textures (a texture and its light
// map): no instance buffers can be bound, so it draws one copy with u_W and u_color. The
// light map is addressed by the second texture coordinates.
in vec3 a_pos;
in vec3 a_normal;
in vec2 a_uv;
in vec2 a_uv2;

uniform mat4 u_W;
uniform mat4 u_VP;
uniform vec4 u_color;
uniform vec2 u_uv0;
uniform vec2 u_uvt;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform float u_fullyLit;

out vec4 v_color;
out vec3 v_light;
out vec2 v_uv;
out vec2 v_uv2;

// Sun and sky light of the room on a world-space normal: the sun as a directional light, the
// sky as a hemisphere brightest straight up (+z). Fully lit geometry ignores both.
vec3 Lighting(vec3 normal)
{
    if (u_fullyLit > 0.5)
        return vec3(1.0);
    vec3 n = length(normal) > 1e-6 ? normalize(normal) : vec3(0.0, 0.0, 1.0);
    float sun = max(dot(n, normalize(u_sunDirection)), 0.0);
    return u_sunLuminance * sun + u_skyLuminance * (0.5 + 0.5 * n.z);
}

void main()
{
    v_color = u_color;
    v_light = Lighting(transpose(inverse(mat3(u_W))) * a_normal);
    v_uv = a_uv * u_uvt + u_uv0;
    v_uv2 = a_uv2;
    gl_Position = u_VP * u_W * vec4(a_pos, 1.0);
}
