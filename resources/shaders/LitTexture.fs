#version 330 core
// A lit texture: texel times colour under the sun and sky light.
in vec4 v_color;
in vec3 v_light;
in vec2 v_uv;

uniform sampler2D u_texture;

out vec4 fragColor;

void main()
{
    vec4 texel = texture(u_texture, v_uv) * v_color;
    fragColor = vec4(texel.rgb * v_light, texel.a);
}
