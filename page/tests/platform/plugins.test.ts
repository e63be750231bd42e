import { afterEach, describe, expect, it, vi } from 'vitest'
import { app, path, secureStorage, updater, type DownloadEvent } from '../../src/platform/plugins'
import { installFakeBridge, removeFakeBridge } from '../fakeBridge'

afterEach(removeFakeBridge)

describe('plug-in answers', () => {
  it.each([
    ['an update without its handle', () => updater.check(), 'plugin:updater|check', { version: '0.6.0' }],
    ['a version that is no text', () => app.version(), 'plugin:app|version', 5],
    ['a directory that is no text', () => path.appDataDir(), 'plugin:path|resolve_directory', null],
    [
      'a record that is no byte list',
      () => secureStorage.getStoreRecord('/s', 'c', 'k'),
      'plugin:vault|get_store_record',
      'token',
    ],
  ])('refuses %s with the mismatch text', async (_name, call, command, answer) => {
    installFakeBridge({ [command]: () => answer })
    await expect(call()).rejects.toMatch(new RegExp(`^${command.replace('|', '\\|')} 数据结构不匹配: `))
  })

  it('hands on well-formed answers', async () => {
    installFakeBridge({
      'plugin:updater|check': () => ({ rid: 3, version: '0.6.0', currentVersion: '0.5.2', date: null, body: null }),
      'plugin:vault|get_store_record': () => [116, 107],
    })
    await expect(updater.check()).resolves.toMatchObject({ rid: 3, version: '0.6.0' })
    await expect(secureStorage.getStoreRecord('/s', 'c', 'k')).resolves.toEqual([116, 107])
  })

  it('drops a download progress message of the wrong shape', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const fake = installFakeBridge({
      'plugin:updater|download': (args) => {
        const send = fake.callback(args.onEvent as number)!
        send({ event: 'Started', data: { contentLength: 10 } })
        send({ event: 'Progress', data: { chunkLength: 'ten' } })
        send({ event: 'Progress', data: { chunkLength: 10 } })
        send({ event: 'Finished' })
        return null
      },
    })
    const events: DownloadEvent[] = []
    await updater.download(1, (event) => events.push(event))
    expect(events.map((e) => e.event)).toEqual(['Started', 'Progress', 'Finished'])
    expect(warn).toHaveBeenCalledOnce()
  })
})
