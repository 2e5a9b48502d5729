#version 330 core
// One wire of the colour switch: a smooth S-curve across its quad from the channel's label on
// the left (height u_splineParam.x, 0 top, 1 bottom) to its end point (height
// u_splineParam.y at the horizontal place u_splineParam.z), drawn in the element's colour.
in vec2 v_uv;
in vec4 v_color;

uniform vec3 u_splineParam;

out vec4 fragColor;

void main()
{
    float end = max(u_splineParam.z, 0.001);
    if (v_uv.x > end)
        discard;
    float t = clamp(v_uv.x / end, 0.0, 1.0);
    float s = t * t * (3.0 - 2.0 * t);
    float y = mix(u_splineParam.x, u_splineParam.y, s);
    float width = 0.012 + 0.004 * abs(u_splineParam.y - u_splineParam.x);
    float d = abs(v_uv.y - y);
    if (d > width)
        discard;
    fragColor = vec4(v_color.rgb, v_color.a * (1.0 - d / width));
}
