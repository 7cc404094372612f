// Checks the back end's #include lines against app/layers.txt, the table of the modules each
// module may include. Fails with one line per include the table does not allow
// (file:line: from -> to), per edge of the table that no include uses, and when the table itself
// has a circle.
//   node check_layers.mjs <the app folder>
import fs from 'node:fs';
import path from 'node:path';

const app = path.resolve(process.argv[2] ?? path.join(path.dirname(new URL(import.meta.url).pathname), '..'));
const tableFile = path.join(app, 'layers.txt');

// The folders whose sources are checked, and the folders an include's name is looked for in.
const scanned = ['src', 'include/lq/app', 'platform', 'photo/src', 'photo/include', 'shell/src', 'main.cpp'];
const includeRoots = ['include', 'photo/include'];

// The module a file belongs to, by its path inside the app folder; none outside the modules.
function moduleOf(relative) {
  const parts = relative.split(path.sep);
  if (parts[0] === 'src' && parts.length > 2) return parts[1];
  if (parts[0] === 'include' && parts[1] === 'lq' && parts[2] === 'app' && parts.length > 4) return parts[3];
  if (['platform', 'photo', 'shell'].includes(parts[0])) return parts[0];
  if (relative === 'main.cpp') return 'main';
  return null;
}

// The table: module -> the modules it may include; `temporary-exception: <file> <include>` lets
// one include of one file through until it is removed.
function readTable(problems) {
  const uses = new Map();
  const exceptions = new Set();
  fs.readFileSync(tableFile, 'utf8')
    .split('\n')
    .forEach((raw, i) => {
      const line = raw.replace(/#.*/, '').trim();
      if (!line) return;
      const where = `app/layers.txt:${i + 1}`;
      let m = /^temporary-exception:\s*(\S+)\s+(\S+)$/.exec(line);
      if (m) return exceptions.add(`${m[1]} ${m[2]}`);
      m = /^([a-z_]+):((?:\s+[a-z_]+)*)\s*$/.exec(line);
      if (!m) return problems.push(`${where}: not "module: modules it may use"`);
      if (uses.has(m[1])) return problems.push(`${where}: ${m[1]} has a line already`);
      const to = m[2].split(/\s+/).filter(Boolean);
      if (to.includes(m[1])) problems.push(`${where}: ${m[1]} lists itself`);
      uses.set(m[1], new Set(to));
    });
  for (const [from, to] of uses)
    for (const t of to) if (!uses.has(t)) problems.push(`app/layers.txt: ${from} uses ${t}, which has no line`);
  return { uses, exceptions };
}

// A circle of the table as "a -> b -> a", or none: the modules that use nothing left are taken
// away until none is; what stays holds a circle.
function findCircle(uses) {
  const left = new Set(uses.keys());
  for (let taken = true; taken; ) {
    taken = false;
    for (const m of left)
      if (![...uses.get(m)].some((t) => left.has(t))) {
        left.delete(m);
        taken = true;
      }
  }
  if (left.size === 0) return null;
  const walk = [[...left][0]];
  for (;;) {
    const next = [...uses.get(walk.at(-1))].find((t) => left.has(t));
    const seen = walk.indexOf(next);
    walk.push(next);
    if (seen >= 0) return walk.slice(seen).join(' -> ');
  }
}

function sources(relative) {
  const full = path.join(app, relative);
  if (!fs.existsSync(full)) return [];
  if (fs.statSync(full).isFile()) return [relative];
  return fs
    .readdirSync(full, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && /\.(c|cc|cpp|h|hpp)$/.test(e.name))
    .map((e) => path.relative(app, path.join(e.parentPath ?? e.path, e.name)))
    .sort();
}

// The module of the file an include names: beside the including file first, then in the
// include folders; none for a file outside the back end (the engines, the standard library).
function includedModule(file, name) {
  for (const dir of [path.dirname(file), ...includeRoots]) {
    const candidate = path.normalize(path.join(dir, name));
    if (fs.existsSync(path.join(app, candidate))) return moduleOf(candidate);
  }
  return null;
}

const problems = [];
const { uses, exceptions } = readTable(problems);
const circle = findCircle(uses);
if (circle) problems.push(`app/layers.txt: the table has a circle: ${circle}`);
const usedExceptions = new Set();
const usedEdges = new Set();
for (const file of scanned.flatMap(sources)) {
  const from = moduleOf(file);
  if (!uses.has(from)) {
    problems.push(`app/${file}: module ${from} has no line in app/layers.txt`);
    continue;
  }
  fs.readFileSync(path.join(app, file), 'utf8')
    .split('\n')
    .forEach((line, i) => {
      const m = /^\s*#\s*include\s*["<]([^">]+)[">]/.exec(line);
      if (!m) return;
      const to = includedModule(file, m[1]);
      if (!to || to === from) return;
      if (uses.get(from).has(to)) return usedEdges.add(`${from} ${to}`);
      if (exceptions.has(`app/${file} ${m[1]}`)) return usedExceptions.add(`app/${file} ${m[1]}`);
      problems.push(`app/${file}:${i + 1}: ${from} -> ${to} (${m[1]}) is not in app/layers.txt`);
    });
}
for (const [from, to] of uses)
  for (const t of to)
    if (!usedEdges.has(`${from} ${t}`))
      problems.push(`app/layers.txt: ${from} uses ${t}, which no include needs; remove it`);
for (const e of exceptions)
  if (!usedExceptions.has(e)) problems.push(`app/layers.txt: the exception "${e}" matches no include; remove it`);

for (const p of problems) console.error(p);
if (problems.length) process.exit(1);
console.log(`app-layers: the includes of ${uses.size} modules keep to app/layers.txt`);
