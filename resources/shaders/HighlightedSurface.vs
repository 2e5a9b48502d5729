#version 330 core
// The highlight overlay of a surface mesh: u_mode 1 draws the mesh grown a little along its
// normals on screen (an outline around it), u_mode 0 draws it plainly (the caller puts that
// pass at the far plane so that the mesh itself covers the inside again).
// u_instanced 2 draws instanced: each instance's model matrix comes from the matrix buffer
// texture u_model_matrix_tbo (four texels, column by column) and u_VP places it; otherwise
// u_WVP places the one copy.
in vec3 a_pos;
in vec4 a_normal;

uniform mat4 u_WVP;
uniform mat4 u_VP;
uniform samplerBuffer u_model_matrix_tbo;
uniform float u_mode;
uniform float u_instanced;
// The size of one pixel in normalised device coordinates (2 / viewport size); zero when not
// set. The outline is at least 0.6 % of the view and at least three pixels wide.
uniform vec2 u_pixelSize;

// The clip position of a point of the mesh (as the model programs compute it, so that the
// plain pass covers exactly what the mesh itself covers).
vec4 ToClip(vec3 point)
{
    if (u_instanced < 1.5)
        return u_WVP * vec4(point, 1.0);
    int base = gl_InstanceID * 4;
    mat4 model = mat4(texelFetch(u_model_matrix_tbo, base), texelFetch(u_model_matrix_tbo, base + 1),
                      texelFetch(u_model_matrix_tbo, base + 2), texelFetch(u_model_matrix_tbo, base + 3));
    return u_VP * model * vec4(point, 1.0);
}

void main()
{
    vec4 position = ToClip(a_pos);
    vec4 tip = ToClip(a_pos + 0.01 * normalize(a_normal.xyz + vec3(1e-6)));
    vec2 screen = tip.xy / tip.w - position.xy / position.w;
    if (u_mode > 0.5 && length(screen) > 0.0)
        position.xy += normalize(screen) * max(vec2(0.006), 3.0 * u_pixelSize) * position.w;
    gl_Position = position;
}
