#version 330 core
// Fast approximate anti-aliasing in its edge-direction form: the luma of the four diagonal
// neighbours gives the direction across which the edge runs; two and four taps along the
// edge are averaged, and the wider average is kept unless its luma leaves the range of the
// neighbourhood (then it crossed another edge). Flat areas give no direction and keep their
// pixel exactly.
in vec2 v_uv;

uniform sampler2D u_filterTexture;
uniform vec3 u_inverseFilterTextureSize;
uniform float u_fxaaSpanMax;
uniform float u_fxaaReduceMin;
uniform float u_fxaaReduceMul;

out vec4 fragColor;

const vec3 LUMA = vec3(0.299, 0.587, 0.114);

void main()
{
    vec2 texel = u_inverseFilterTextureSize.xy;
    vec4 centre = texture(u_filterTexture, v_uv);
    float lumaNW = dot(texture(u_filterTexture, v_uv + vec2(-1.0, -1.0) * texel).rgb, LUMA);
    float lumaNE = dot(texture(u_filterTexture, v_uv + vec2(1.0, -1.0) * texel).rgb, LUMA);
    float lumaSW = dot(texture(u_filterTexture, v_uv + vec2(-1.0, 1.0) * texel).rgb, LUMA);
    float lumaSE = dot(texture(u_filterTexture, v_uv + vec2(1.0, 1.0) * texel).rgb, LUMA);
    float lumaM = dot(centre.rgb, LUMA);
    float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
    float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));

    vec2 direction = vec2(-((lumaNW + lumaNE) - (lumaSW + lumaSE)), (lumaNW + lumaSW) - (lumaNE + lumaSE));
    float reduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * (0.25 * u_fxaaReduceMul), u_fxaaReduceMin);
    float scale = 1.0 / (min(abs(direction.x), abs(direction.y)) + reduce);
    direction = clamp(direction * scale, vec2(-u_fxaaSpanMax), vec2(u_fxaaSpanMax)) * texel;

    vec3 near = 0.5 * (texture(u_filterTexture, v_uv + direction * (1.0 / 3.0 - 0.5)).rgb +
                       texture(u_filterTexture, v_uv + direction * (2.0 / 3.0 - 0.5)).rgb);
    vec3 wide = near * 0.5 + 0.25 * (texture(u_filterTexture, v_uv + direction * -0.5).rgb +
                                     texture(u_filterTexture, v_uv + direction * 0.5).rgb);
    float lumaWide = dot(wide, LUMA);
    vec3 filtered = (lumaWide < lumaMin || lumaWide > lumaMax) ? near : wide;
    // A pixel whose neighbourhood is flat keeps its exact value.
    fragColor = vec4(lumaMax - lumaMin > 0.0 ? filtered : centre.rgb, centre.a);
}
