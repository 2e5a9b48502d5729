#version 330 core
// Surface meshes lit by a sun and the sky, on both faces. u_color is the mesh's colour with
// its opacity (0 to 255 per component, or 0 to 1 in review mode); vertex colours and the
// material texture (a 3-D texture, one layer per material, at unit 10) multiply it; with
// u_texLuminanceOff the texture is shown as it is, unlit. A cut plane (point, unit normal in
// the set's coordinates) keeps the side its normal points to, moved by u_cutOffset.
in vec3 v_setPos;
in vec3 v_worldPos;
in vec3 v_normal;
in vec3 v_vertexColor;
in vec3 v_uvLayer;

uniform vec4 u_color;
uniform vec3 u_eyePosition;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform float u_rimlight;
uniform float u_hasTexture;
uniform float u_texLuminanceOff;
uniform float u_mtlCount;
uniform float u_cutOffset;
uniform sampler3D u_texture;
uniform int u_planeCount;
uniform vec4 u_planePoints[10];
uniform vec4 u_planeDirections[10];

out vec4 fragColor;

void main()
{
    for (int i = 0; i < u_planeCount && i < 10; ++i)
        if (dot(v_setPos - u_planePoints[i].xyz, u_planeDirections[i].xyz) < u_cutOffset)
            discard;
    vec3 base = u_color.rgb;
    if (max(base.r, max(base.g, base.b)) > 1.0)
        base /= 255.0;
    base *= v_vertexColor;
    vec3 toEye = normalize(u_eyePosition - v_worldPos);
    vec3 n = length(v_normal) > 0.0 ? normalize(v_normal) : toEye;
    if (dot(n, toEye) < 0.0)
        n = -n;
    vec3 lit = u_skyLuminance * (0.5 + 0.5 * n.y) + u_sunLuminance * max(dot(n, normalize(u_sunDirection)), 0.0) +
               u_rimlight * pow(1.0 - max(dot(n, toEye), 0.0), 3.0);
    // Light from the viewer's side, so that faces turned to the eye never go dark.
    lit += 0.35 * max(dot(n, toEye), 0.0);
    vec3 colour = base * lit;
    if (u_hasTexture > 0.5)
    {
        float layers = max(u_mtlCount, 1.0);
        vec3 texel = texture(u_texture, vec3(v_uvLayer.xy, (v_uvLayer.z + 0.5) / layers)).rgb;
        colour = u_texLuminanceOff > 0.5 ? texel * base : texel * base * lit;
    }
    fragColor = vec4(colour, u_color.a);
}
