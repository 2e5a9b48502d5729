#version 330 core
// The driver's own ray caster for one block, used while no render scheme is bound. The CPU
// reference of the tests (tests/support/volumereference.h) follows it step by step.
//
// The ray of a pixel runs from its near-plane point towards its far-plane point, in the
// block's frame (the block box is [-u_map, u_map]). Samples lie on one lattice along the ray
// for every block and level: t = (k + jitter) * u_stepSize from the near-plane point, jitter
// from the noise texture at the pixel, so neighbouring blocks continue each other's samples.
// A block takes the samples with t in [entry, exit), exit limited by the scene's distance.
// Each sample: cut planes and the head sphere remove it; the voxel (colour matrix applied) is
// reduced to its largest component, times u_intensity, which picks a row of the transfer
// function (a vertical strip, first row the highest value); its opacity is corrected for the
// step (1 - (1 - a)^(step / u_opacityReference)) and composited front to back over what the
// nearer blocks left at this pixel (premultiplied colour in the target on unit 3).
in vec2 v_ndc;

uniform mat4 u_IWVP;
uniform vec3 u_map;
uniform sampler3D u_voxels;
uniform sampler2D u_noise;
uniform sampler2D u_texture;
uniform sampler2D u_depth;
uniform sampler2D u_colormap;
uniform mat4 u_colorMatrix;
uniform int u_planeSize;
uniform vec4 u_planeList[10];
uniform int u_useHeadClipping;
uniform vec3 u_headPosition;
uniform float u_headClippingRadius; // world units
uniform float u_scale;              // world units per local unit
uniform float u_stepSize;
uniform float u_opacityReference;
uniform float u_intensity;

out vec4 fragColor;

const float OPAQUE = 0.996;

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 dst = texelFetch(u_texture, pixel, 0);
    vec4 nearPoint = u_IWVP * vec4(v_ndc, -1.0, 1.0);
    vec4 farPoint = u_IWVP * vec4(v_ndc, 1.0, 1.0);
    vec3 origin = nearPoint.xyz / nearPoint.w;
    vec3 span = farPoint.xyz / farPoint.w - origin;
    vec3 dir = normalize(span);
    vec3 inverse = 1.0 / dir;
    vec3 ta = (-u_map - origin) * inverse;
    vec3 tb = (u_map - origin) * inverse;
    vec3 tLow = min(ta, tb);
    vec3 tHigh = max(ta, tb);
    float entry = max(max(tLow.x, tLow.y), max(tLow.z, 0.0));
    float exit = min(min(tHigh.x, tHigh.y), tHigh.z);
    exit = min(exit, min(length(span), texelFetch(u_depth, pixel, 0).r));

    ivec2 noiseSize = textureSize(u_noise, 0);
    float jitter = (noiseSize.x > 0 && noiseSize.y > 0) ? texelFetch(u_noise, pixel % noiseSize, 0).r : 0.0;
    int rows = textureSize(u_colormap, 0).y;
    float first = ceil(entry / u_stepSize - jitter);
    float exponent = u_stepSize / u_opacityReference;

    for (int i = 0; i < 100000 && dst.a < OPAQUE; ++i)
    {
        float t = (first + float(i) + jitter) * u_stepSize;
        if (t >= exit)
            break;
        vec3 p = origin + dir * t;
        bool removed = false;
        for (int c = 0; c < u_planeSize && c < 10; ++c)
            removed = removed || dot(u_planeList[c].xyz, p) + u_planeList[c].w < 0.0;
        removed = removed || (u_useHeadClipping != 0 && distance(p, u_headPosition) * u_scale < u_headClippingRadius);
        if (removed)
            continue;
        vec4 voxel = texture(u_voxels, (p + u_map) / (2.0 * u_map));
        vec4 mixed = u_colorMatrix * voxel;
        float value = clamp(max(max(mixed.r, mixed.g), max(mixed.b, mixed.a)) * u_intensity, 0.0, 1.0);
        int index = int(value * float(rows - 1) + 0.5);
        vec4 tf = texelFetch(u_colormap, ivec2(0, rows - 1 - index), 0);
        float alpha = 1.0 - pow(1.0 - tf.a, exponent);
        dst.rgb += (1.0 - dst.a) * alpha * tf.rgb;
        dst.a += (1.0 - dst.a) * alpha;
    }
    fragColor = dst;
}
