#version 330 core
// A render-option check box that cannot be chosen now (or a palette entry): the icon greyed
// and dimmed; a checked box keeps a faint accent ground.
in vec2 v_uv;
in vec4 v_color;

uniform sampler2D u_texture;
uniform float u_checked;

out vec4 fragColor;

void main()
{
    vec4 icon = texture(u_texture, v_uv);
    vec3 grey = vec3(dot(icon.rgb, vec3(0.299, 0.587, 0.114)));
    vec3 ground = mix(vec3(0.08), vec3(0.45, 0.3, 0.12), u_checked);
    vec3 colour = mix(ground, mix(grey, icon.rgb, u_checked) * 0.6, icon.a);
    fragColor = vec4(colour, max(icon.a, 0.5) * v_color.a);
}
