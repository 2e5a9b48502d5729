#version 330 core
// A texture lit by its baked light map (u_lightmap, second texture coordinates) in place of
// the sun and sky; fully lit geometry ignores the light map.
in vec4 v_color;
in vec2 v_uv;
in vec2 v_uv2;

uniform sampler2D u_texture;
uniform sampler2D u_lightmap;
uniform float u_fullyLit;

out vec4 fragColor;

void main()
{
    vec4 texel = texture(u_texture, v_uv) * v_color;
    vec3 light = u_fullyLit > 0.5 ? vec3(1.0) : texture(u_lightmap, v_uv2).rgb;
    fragColor = vec4(texel.rgb * light, texel.a);
}
