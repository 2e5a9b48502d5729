#version 330 core
// A room user's figure: the base-colour texture under a soft light from the viewer's side
// and from above, with the tangent-free normal texture tilting the surface where there is one.
in vec3 v_worldPos;
in vec3 v_normal;
in vec2 v_uv;

uniform sampler2D u_texture;
uniform sampler2D u_normalTexture;
uniform int u_useNormalTexture;
uniform vec3 u_eyePosition;

out vec4 fragColor;

void main()
{
    vec3 n = length(v_normal) > 1e-6 ? normalize(v_normal) : vec3(0.0, 0.0, 1.0);
    if (u_useNormalTexture == 1)
    {
        // Without tangents the map only perturbs the normal a little around its own direction.
        vec3 detail = texture(u_normalTexture, v_uv).xyz * 2.0 - 1.0;
        n = normalize(n + 0.25 * vec3(detail.x, detail.y, 0.0));
    }
    vec3 toEye = u_eyePosition - v_worldPos;
    vec3 view = length(toEye) > 1e-6 ? normalize(toEye) : n;
    float light = 0.35 + 0.45 * max(dot(n, view), 0.0) + 0.2 * max(n.z, 0.0);
    vec4 base = texture(u_texture, v_uv);
    fragColor = vec4(base.rgb * light, base.a);
}
