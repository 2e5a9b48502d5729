#version 330 core
// Textured model geometry drawn instanced. Unit 0 holds the texture (u_texture), so the
// instances take their model matrix from the matrix buffer texture on unit 1 and share the
// colour u_color. Normals arrive as unnormalised signed bytes.
in vec3 a_pos;
in vec3 a_normal;
in vec2 a_uv;

uniform samplerBuffer u_model_matrix_tbo;
uniform vec4 u_color;
uniform mat4 u_VP;
uniform vec2 u_uv0;
uniform vec2 u_uvt;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform float u_fullyLit;

out vec4 v_color;
out vec3 v_light;
out vec2 v_uv;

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
    int base = gl_InstanceID * 4;
    mat4 model = mat4(texelFetch(u_model_matrix_tbo, base), texelFetch(u_model_matrix_tbo, base + 1),
                      texelFetch(u_model_matrix_tbo, base + 2), texelFetch(u_model_matrix_tbo, base + 3));
    v_color = u_color;
    v_light = Lighting(transpose(inverse(mat3(model))) * a_normal);
    v_uv = a_uv * u_uvt + u_uv0;
    gl_Position = u_VP * model * vec4(a_pos, 1.0);
}
