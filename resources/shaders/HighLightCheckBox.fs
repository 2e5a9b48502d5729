#version 330 core
// A render-option check box: its icon (u_texture) in the element's colour, on a rounded tile
// that lights up in the accent when checked; brighter under the pointer.
in vec2 v_uv;
in vec4 v_color;

uniform sampler2D u_texture;
uniform float u_checked;
uniform float u_enabled;
uniform float u_focus;

out vec4 fragColor;

void main()
{
    vec4 icon = texture(u_texture, v_uv);
    vec2 fromCentre = abs(v_uv - vec2(0.5));
    float tile = step(max(fromCentre.x, fromCentre.y), 0.5);
    vec3 ground = mix(vec3(0.12), vec3(0.91, 0.61, 0.22), u_checked);
    vec3 colour = mix(ground, icon.rgb * v_color.rgb, icon.a);
    colour = mix(colour, vec3(1.0), 0.2 * u_focus * u_enabled);
    fragColor = vec4(colour, tile * max(icon.a, 0.6) * v_color.a);
}
