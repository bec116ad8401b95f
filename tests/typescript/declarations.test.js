'use strict';
// The declarations name exactly what the page library defines: the members of `pelmora`, of each
// service object and of the entry classes, and the ES module's exports. Read with the compiler's
// own parser (the pinned TypeScript 5), compared with the objects pelmora.js builds in a stub page.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const ts = require('typescript5');
const { loadPage } = require('../../js/test/dom_stub.js');

const JS = path.join(__dirname, '..', '..', 'js');

// interface name → { members: Set, extends: [names] }, merging every declaration of a name.
function declaredInterfaces(file) {
  const source = ts.createSourceFile(file, fs.readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
  const interfaces = new Map();
  const typeOf = new Map();  // "Interface.member" → the name of the member's declared type, if a plain reference
  for (const statement of source.statements) {
    if (!ts.isInterfaceDeclaration(statement)) continue;
    const name = statement.name.text;
    const entry = interfaces.get(name) || { members: new Set(), extends: [] };
    for (const clause of statement.heritageClauses || []) {
      for (const type of clause.types) entry.extends.push(type.expression.getText(source));
    }
    for (const member of statement.members) {
      if (!member.name) continue;  // call and construct signatures
      const memberName = member.name.getText(source);
      entry.members.add(memberName);
      if (ts.isPropertySignature(member) && member.type && ts.isTypeReferenceNode(member.type)) typeOf.set(`${name}.${memberName}`, member.type.typeName.getText(source));
    }
    interfaces.set(name, entry);
  }
  return { interfaces, typeOf };
}

function membersOf(interfaces, name) {
  const entry = interfaces.get(name);
  assert.ok(entry, `interface ${name} is declared`);
  const members = new Set(entry.members);
  for (const base of entry.extends) {
    if (interfaces.has(base)) for (const member of membersOf(interfaces, base)) members.add(member);
  }
  return members;
}

// What a page can reach on an object: its own keys and, for class instances, the methods of its
// prototypes; names starting with "_" and what every object has are left out.
function runtimeMembers(value) {
  const names = new Set(Object.keys(value));
  // A class's own prototype is part of what a constructor type declares.
  if (typeof value === 'function' && Object.getOwnPropertyDescriptor(value, 'prototype')?.writable === false) names.add('prototype');
  // The stub page is a realm of its own: its Object.prototype (the last link) and Function.prototype
  // (a function) are not this file's.
  for (let proto = Object.getPrototypeOf(value); proto && Object.getPrototypeOf(proto) !== null && typeof proto !== 'function';
    proto = Object.getPrototypeOf(proto)) {
    for (const name of Object.getOwnPropertyNames(proto)) names.add(name);
  }
  for (const name of [...names]) if (name.startsWith('_') || name === 'constructor' || name === 'toString') names.delete(name);
  return names;
}

const sorted = (set) => [...set].sort();
const { interfaces, typeOf } = declaredInterfaces(path.join(JS, 'pelmora.d.ts'));
const page = loadPage();
const pelmora = page.pelmora;

test('interface Pelmora declares every member of the global pelmora, and no other', () => {
  assert.deepEqual(sorted(membersOf(interfaces, 'Pelmora')), sorted(runtimeMembers(pelmora)));
});

test('each service object has exactly the members its interface declares', () => {
  const checked = [];
  for (const key of Object.keys(pelmora)) {
    const declaredType = typeOf.get(`Pelmora.${key}`);
    if (!declaredType || !interfaces.has(declaredType)) continue;
    assert.deepEqual(sorted(membersOf(interfaces, declaredType)), sorted(runtimeMembers(pelmora[key])),
      `pelmora.${key} against ${declaredType}`);
    checked.push(key);
  }
  for (const service of ['exec', 'callbackStatus', 'app', 'device', 'connection', 'file', 'zip', 'barcode', 'photos',
    'transfer']) {
    assert.ok(checked.includes(service), `pelmora.${service} was compared`);
  }
});

test('the entry and file system classes have exactly the declared members', () => {
  const record = (isDirectory) => ({
    isFile: !isDirectory, isDirectory, name: 'a', fullPath: '/a', filesystemName: 'persistent', nativeURL: null,
  });
  const fileSystem = new pelmora.file.FileSystem('persistent', null);
  const cases = [
    ['PelmoraFileSystem', fileSystem],
    ['PelmoraDirectoryEntry', new pelmora.file.DirectoryEntry(record(true), fileSystem)],
    ['PelmoraFileEntry', new pelmora.file.FileEntry(record(false), fileSystem)],
    ['PelmoraConnectionTypes', pelmora.connection.types],
    ['PelmoraFileErrorCodes', pelmora.file.errorCodes],
    ['PelmoraTransferErrorCodes', pelmora.transfer.errorCodes],
    ['PelmoraBase64', pelmora.require('pelmora/base64')],
  ];
  for (const [name, value] of cases) {
    assert.deepEqual(sorted(membersOf(interfaces, name)), sorted(runtimeMembers(value)), name);
  }
});

test('pelmora.d.mts declares exactly what pelmora.mjs exports', () => {
  const file = path.join(JS, 'pelmora.d.mts');
  const source = ts.createSourceFile(file, fs.readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
  const declared = new Set();
  for (const statement of source.statements) {
    if (ts.isExportAssignment(statement)) declared.add('default');
    if (ts.isVariableStatement(statement) && statement.modifiers?.some((m) => m.kind === ts.SyntaxKind.ExportKeyword)) {
      for (const declaration of statement.declarationList.declarations) declared.add(declaration.name.getText(source));
    }
  }
  const script = `
    import { createRequire } from 'node:module';
    const require = createRequire(${JSON.stringify(path.join(JS, 'test', 'x.js'))});
    const { StubDocument, StubEvent } = require('./dom_stub.js');
    globalThis.document = new StubDocument();
    globalThis.window = globalThis;
    globalThis.Event = StubEvent;
    const module = await import(${JSON.stringify(path.join(JS, 'pelmora.mjs'))});
    console.log(JSON.stringify(Object.keys(module)));`;
  const exported = JSON.parse(execFileSync(process.execPath, ['--input-type=module', '-e', script], { encoding: 'utf8' }));
  assert.deepEqual(sorted(declared), [...exported].sort());
  for (const service of ['zip', 'barcode', 'photos', 'transfer']) assert.ok(declared.has(service), service);
});
