# Builds the test bands' inputs: glycine and a turned form of it, a water dimer as two programs write it.
import numpy as np
from ase.collections import s22

def place(a, b, c, bond, angle, dihedral):
    # atom d with |cd| = bond, angle b-c-d, dihedral a-b-c-d (degrees)
    a, b, c = map(np.asarray, (a, b, c))
    bc = c - b; bc /= np.linalg.norm(bc)
    n = np.cross(b - a, bc); n /= np.linalg.norm(n)
    m = np.cross(n, bc)
    th, ph = np.radians(angle), np.radians(dihedral)
    d2 = np.array([-bond*np.cos(th), bond*np.sin(th)*np.cos(ph), bond*np.sin(th)*np.sin(ph)])
    return c + d2[0]*bc + d2[1]*m + d2[2]*n

def glycine(o_dihedral, hn_shift):
    N = np.array([0.0, 0.0, 0.0]); CA = np.array([1.45, 0.0, 0.0])
    C = place([0, 1, 0], N, CA, 1.52, 112.0, 0.0)
    O1 = place(N, CA, C, 1.21, 125.0, o_dihedral)
    O2 = place(N, CA, C, 1.35, 111.0, o_dihedral + 180.0)
    HO = place(CA, C, O2, 0.97, 107.0, 180.0)
    HA1 = place(C, N, CA, 1.09, 109.5, 120.0)
    HA2 = place(C, N, CA, 1.09, 109.5, -120.0)
    HN1 = place(C, CA, N, 1.01, 110.0, 60.0 + hn_shift)
    HN2 = place(C, CA, N, 1.01, 110.0, -60.0 + hn_shift)
    return [('N', N), ('C', CA), ('C', C), ('O', O1), ('O', O2), ('H', HO), ('H', HA1),
            ('H', HA2), ('H', HN1), ('H', HN2)]

def write(name, title, atoms):
    with open(name, 'w') as f:
        f.write('%d\n%s\n' % (len(atoms), title))
        for s, p in atoms:
            f.write('%-2s %14.8f %14.8f %14.8f\n' % (s, p[0], p[1], p[2]))

write('glycine-a.xyz', 'glycine, N-C-C=O dihedral 20 (standard bond lengths and angles)', glycine(20.0, 0.0))
write('glycine-b.xyz', 'glycine, carboxyl and amino groups turned by 100 degrees: N-C-C=O dihedral 120', glycine(120.0, 100.0))

w = s22['Water_dimer']
a = [(s, p) for s, p in zip(w.get_chemical_symbols(), w.positions)]
write('water-dimer-a.xyz', 'water dimer (S22 geometry), as one program writes it', a)
# The same dimer with its hydrogen bond 0.08 Angstrom shorter, turned by 150 degrees about an
# oblique axis and moved, as another program writes it.
pos = w.positions.copy()
oo = pos[3] - pos[0]; oo /= np.linalg.norm(oo)
pos[3:] -= 0.08 * oo
axis = np.array([0.3, -0.5, 0.81]); axis /= np.linalg.norm(axis)
th = np.radians(150.0)
K = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
R = np.eye(3) + np.sin(th)*K + (1 - np.cos(th))*K@K
pos = pos @ R.T + np.array([2.5, -1.0, 3.0])
write('water-dimer-b.xyz', 'water dimer, hydrogen bond 0.08 shorter, turned by 150 degrees and moved, as another program writes it',
      [(s, p) for s, p in zip(w.get_chemical_symbols(), pos)])
