import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, ref } from 'vue'
import { taskCancelPath, taskRerunPath } from '../../src/tasks/taskActions'
import { canCancelStatus, requestTaskCancel, useTaskCancel, type TaskPoster } from '../../src/tasks/taskCancel'
import RerunStartedNotice from '../../src/tasks/RerunStartedNotice.vue'
import { DataViewError } from '../../src/platform/dataViewError'
import { defaultConfig, installFakeBridge, installFakeVault, removeFakeBridge, type FakeBridge } from '../fakeBridge'

describe('task cancel', () => {
  const poster = (answer: () => Promise<unknown>): TaskPoster & { postData: ReturnType<typeof vi.fn> } => ({
    postData: vi.fn(answer),
  })

  it.each([
    ['cancelled', async () => ({ outcome: 'cancelled', extra: 1 }), null],
    ['no content (204 or an empty body)', async () => null, null],
    ['not cancellable without a message', async () => ({ outcome: 'not_cancellable' }), '任务已开始执行，无法取消'],
    [
      'not cancellable with a message',
      async () => ({ outcome: 'not_cancellable', message: '任务正在执行' }),
      '任务正在执行',
    ],
    ['an unknown outcome', async () => ({ outcome: 'maybe' }), '取消失败，请稍后重试'],
    ['an answer that is no object', async () => 'ok', '取消失败，请稍后重试'],
    [
      'a transport failure',
      () => Promise.reject(new DataViewError('unreachable', true, 'refused')),
      '取消失败，请稍后重试',
    ],
  ])('answers %s', async (_name, answer, failure) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const p = poster(answer)
    const outcome = await requestTaskCancel('/api/v1/leads/tasks/t1/cancel', p).then(
      () => null,
      (error: Error) => error.message,
    )
    expect(outcome).toBe(failure)
    expect(p.postData).toHaveBeenCalledWith('/api/v1/leads/tasks/t1/cancel', {})
  })

  it('keeps the cause of a transport failure', async () => {
    const cause = new DataViewError('upstream', true, 'bad gateway')
    const error = await requestTaskCancel(
      '/p',
      poster(() => Promise.reject(cause)),
    ).catch((e: Error) => e)
    expect((error as Error).cause).toBe(cause)
  })

  describe('through the data service', () => {
    let fake: FakeBridge
    beforeEach(() => {
      fake = installFakeBridge({ load_config: () => defaultConfig, post_data_service: () => '<html>502</html>' })
      installFakeVault(fake, { data_service_token: 'tok' })
    })
    afterEach(removeFakeBridge)

    it('shows its own text for a body that is not JSON', async () => {
      await expect(requestTaskCancel(taskCancelPath('profiling', 'p-1'))).rejects.toThrow('取消失败，请稍后重试')
      expect(fake.callsOf('post_data_service')).toMatchObject([
        { path: '/api/v1/profiling/tasks/p-1/cancel', payload: {} },
      ])
    })
  })

  it.each([
    ['accepted', true],
    ['queued', true],
    ['running', false],
    ['completed', false],
    ['failed', false],
    [null, false],
  ] as const)('status %s can be cancelled: %s', (status, expected) => {
    expect(canCancelStatus(status)).toBe(expected)
  })

  it('reloads the panel before a failure is shown, and follows the observed status and path', async () => {
    const status = ref('queued')
    const path = ref(taskCancelPath('discover', 'a'))
    const order: string[] = []
    const p = poster(async () => {
      order.push('post')
      return { outcome: 'not_cancellable', message: '已在执行' }
    })
    const cancel = useTaskCancel({
      status,
      path,
      poster: p,
      onSettled: () => order.push(`settled:${cancel.error.value ?? ''}`),
    })
    expect(cancel.canCancel.value).toBe(true)
    status.value = 'running'
    expect(cancel.canCancel.value).toBe(false)
    path.value = taskCancelPath('enrich', 'b')
    await cancel.confirm()
    expect(order).toEqual(['post', 'settled:'])
    expect(cancel.error.value).toBe('已在执行')
    expect(p.postData).toHaveBeenCalledWith('/api/v1/leads/enrich/tasks/b/cancel', {})
  })

  it('percent-encodes the task id in action paths', () => {
    expect(taskRerunPath('profiling', 'a/b c')).toBe('/api/v1/profiling/tasks/a%2Fb%20c/rerun')
    expect(taskCancelPath('discover', '任务')).toBe('/api/v1/leads/tasks/%E4%BB%BB%E5%8A%A1/cancel')
  })
})

describe('rerun notice', () => {
  it('focuses the rerun notice and links to the task board', async () => {
    const w = mount(RerunStartedNotice, { props: { dataTestId: 'rerun-notice' }, attachTo: document.body })
    await nextTick()
    const root = w.get('[data-testid="rerun-notice"]')
    expect(document.activeElement).toBe(root.element)
    expect(root.text()).toContain('已重新发起，正在任务板运行')
    const link = w.get('[data-testid="rerun-notice-goto"]')
    expect(link.text()).toBe('在任务板查看 →')
    await link.trigger('click')
    expect(w.emitted('goto-task-board')).toHaveLength(1)
    w.unmount()
  })
})
