#version 330 core
// Surface meshes in one colour (linear), lit from the viewer's side and a little by the sky,
// on both faces. A cut plane (point, unit normal in the set's coordinates) keeps the side its
// normal points to, as the volume's cut planes do.
in vec3 v_setPos;
in vec3 v_normal;

uniform vec4 u_color;
uniform int u_planeCount;
uniform vec4 u_planePoints[10];
uniform vec4 u_planeDirections[10];

out vec4 fragColor;

void main()
{
    for (int i = 0; i < u_planeCount && i < 10; ++i)
        if (dot(v_setPos - u_planePoints[i].xyz, u_planeDirections[i].xyz) < 0.0)
            discard;
    vec3 n = normalize(gl_FrontFacing ? v_normal : -v_normal);
    float light = 0.3 + 0.7 * max(n.z, 0.0);
    fragColor = vec4(u_color.rgb * light, u_color.a);
}
